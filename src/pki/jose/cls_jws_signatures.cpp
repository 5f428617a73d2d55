/*
 * Writes a JWS in its compact, flattened or general form and validates the signatures of a loaded
 * one. createJws picks the form, and the three writers meet in genBase64UrlSig, which takes the
 * alg for an index and signs with the MAC or private key in the same slot. Validate goes through
 * validateSignature, which looks up the alg in the same way but uses the MAC or public key. New
 * signatures are computed from m_content, whereas validation takes the signed text and signature
 * values from m_loaded, so a load must come first.
 */
#include "basics/cls_string_builder.h"
#include "core/split.h"
#include "pki/jose/cls_jws.h"
#include "pki/jose/signature_algorithms.h"
#include "runtime/method_frame.h"

namespace quorvan {

using namespace jose;

namespace {

// Signing with this alg gives an empty signature, while validation refuses it.
constexpr std::string_view unsecured = "none";

const SignatureAlgorithm* findJwsAlgorithm(std::string_view alg, LogBase& log) {
  const SignatureAlgorithm* const algorithm = findSignatureAlgorithm(alg);
  // EdDSA is turned away although the shared table knows it. An entry with an empty name is
  // accepted only if its hash is SHA-256.
  const bool isOffered = algorithm && algorithm->family != Family::EdDsa &&
                         (!algorithm->name.empty() || algorithm->hash == HashId::Sha256);
  if (!isOffered) return log.fail("Unsupported alg");
  return algorithm;
}

bool checkSigningKey(const SignatureAlgorithm& algorithm, const _qvPublicKey* key, LogBase& log) {
  if (!key) return log.fail("No private key was provided for signing.");
  // HMAC is dealt with before this call and EdDSA is refused by findJwsAlgorithm, so what is not
  // ECDSA here needs an RSA key.
  if (algorithm.family != Family::Ecdsa) {
    return key->isRsa() || log.fail("Need an RSA private key for the requested algorithm.");
  }
  if (!key->isEcc()) return log.fail("Need an ECC private key for the requested algorithm.");

  const std::string_view curve = key->getEccKey()->curve().jwkName;
  // An algorithm without a curve of its own takes an ECC key on any curve. Otherwise the names
  // must be equal: an algorithm tied to P-256 refuses a P-384 key.
  return algorithm.curve.empty() || algorithm.curve == curve ||
         log.fail("ECC private key's curve does not match the requested curve.", "eccCurve", curve);
}

SignatureCheck unusable(std::string_view reason, LogBase& log) {
  log.logError(reason);
  return SignatureCheck::Unusable;
}

// Keeps two failures apart: without a key or a computed MAC nothing can be said and the result is
// Unusable, while Mismatch means that the comparison was made and failed.
SignatureCheck validateMac(const SignatureAlgorithm& algorithm, const DataBuffer* key,
                           std::string_view signingInput, ByteView mac, LogBase& log) {
  if (!key) return unusable("No MAC key was set for the given index.", log);
  const std::optional<Digest> expected = computeMac(algorithm, *key, signingInput, log);
  if (!expected) return SignatureCheck::Unusable;
  if (!expected->matches(mac)) {
    log.logError("JWS MAC is incorrect. The wrong MAC key was used, and/or the payload was different.");
    return SignatureCheck::Mismatch;
  }
  log.logInfo("JWS MAC successfully validated.");
  return SignatureCheck::Valid;
}

}  // namespace

std::optional<std::string> ClsJws::CreateJws() {
  MethodFrame call{*this, "Create"};
  return createJws(call.log());
}

bool ClsJws::CreateJwsSb(ClsStringBuilder& out) {
  MethodFrame call{*this, "CreateSb"};
  const Text jws = createJwsJson(call.log());
  if (jws) out.append(*jws);
  return jws.has_value();
}

ClsJws::Text ClsJws::createJws(LogBase& log) const {
  LogContextExitor context{log, "createJws"};
  // With both preferences on, one signature gives the compact form. Two signatures give the
  // general form whatever is preferred, and none also goes there, where createJwsJson reports the
  // missing headers.
  const bool single = m_content.signatureCount() == 1;
  if (single && m_preferCompact) return createJwsCompact(log);
  return single && m_preferFlattened ? createJwsFlattened(log) : createJwsJson(log);
}

ClsJws::Text ClsJws::createJwsCompact(LogBase& log) const {
  LogContextExitor context{log, "createJwsCompact"};
  const Header* const header = m_content.protectedHeaders.at(0);
  if (!header) return log.fail("No protected header.");
  // The compact text carries the protected header and no other, so an alg kept elsewhere would not
  // reach the reader.
  if (!header->get("alg"))
    return log.fail("The compact serialization needs the alg in the protected header.");

  // The signature covers exactly this text, header.payload in base64url, and the same string then
  // becomes the start of the result.
  std::string signingInput = header->encoded() + '.' + encodeBase64Url(m_content.payload);
  const Text signature = genBase64UrlSig(0, signingInput, log);
  if (!signature) return std::nullopt;
  return std::move(signingInput) + '.' + *signature;
}

ClsJws::Text ClsJws::createJwsFlattened(LogBase& log) const {
  LogContextExitor context{log, "createJwsFlattened"};
  const std::string payload = encodeBase64Url(m_content.payload);
  ObjectWriter jws;
  jws.encoded("payload", payload);
  if (!appendSignatureMembers(0, payload, jws, log)) return std::nullopt;
  return jws.finish();
}

ClsJws::Text ClsJws::createJwsJson(LogBase& log) const {
  LogContextExitor context{log, "createJwsJson"};
  if (m_content.signatureCount() == 0) return log.fail("No headers were provided.");

  // Encoded once, since each signature covers the same payload text and the output shows it a
  // single time.
  const std::string payload = encodeBase64Url(m_content.payload);
  std::vector<std::string> signatures;
  for (uint32_t index = 0; index < m_content.signatureCount(); ++index) {
    ObjectWriter signature;
    // One index that cannot be signed fails the whole JWS; the signatures already made are
    // dropped.
    if (!appendSignatureMembers(index, payload, signature, log)) return std::nullopt;
    signatures.push_back(signature.finish());
  }

  ObjectWriter jws;
  jws.encoded("payload", payload);
  jws.json("signatures", '[' + join(signatures, ",") + ']');
  return jws.finish();
}

bool ClsJws::appendSignatureMembers(uint32_t index, std::string_view encodedPayload, ObjectWriter& out,
                                    LogBase& log) const {
  const Header* const protectedHeader = m_content.protectedHeaders.at(index);
  const Header* const unprotectedHeader = m_content.unprotectedHeaders.at(index);
  if (!protectedHeader && !unprotectedHeader) return log.fail("No headers set for index", "index", index);

  // Without a protected header the signed text begins with the dot, as in ".payload". The
  // unprotected header is written out but not signed.
  std::string signingInput = protectedHeader ? protectedHeader->encoded() : "";
  // Has to come before signingInput is extended below, while it still holds the encoded header
  // alone.
  if (protectedHeader) out.encoded("protected", signingInput);
  if (unprotectedHeader) out.json("header", unprotectedHeader->json());

  const Text signature = genBase64UrlSig(index, signingInput.append(".").append(encodedPayload), log);
  if (signature) out.encoded("signature", *signature);
  return signature.has_value();
}

ClsJws::Text ClsJws::genBase64UrlSig(uint32_t index, std::string_view signingInput, LogBase& log) const {
  LogContextExitor context{log, "genBase64UrlSig"};
  log.logDataLong("index", index);
  const Text alg = m_content.algOf(index, log);
  // An empty string is a success here, unlike an empty optional, so a compact JWS with this alg
  // ends in its second dot.
  if (alg == unsecured) return "";

  // A missing alg and an unsupported one both end as a null algorithm.
  const SignatureAlgorithm* const algorithm = alg ? findJwsAlgorithm(*alg, log) : nullptr;
  if (!algorithm) return std::nullopt;

  if (algorithm->family == Family::Hmac) {
    const DataBuffer* const key = m_macKeys.at(index);
    if (!key) return log.fail("No MAC key was provided for signing.");
    const std::optional<Digest> mac = computeMac(*algorithm, *key, signingInput, log);
    return mac ? Text{encodeBase64Url(*mac)} : std::nullopt;
  }

  const _qvPublicKey* const key = m_privateKeys.at(index);
  if (!checkSigningKey(*algorithm, key, log)) return std::nullopt;
  const std::optional<DataBuffer> signature = signWithKey(*algorithm, *key, signingInput, log);
  return signature ? Text{encodeBase64Url(*signature)} : std::nullopt;
}

int ClsJws::Validate(uint32_t index) {
  MethodFrame call{*this, "Validate"};
  const SignatureCheck check = validateSignature(index, call.log());
  // For example, a wrong MAC key gives 0, but a MAC key that was never set gives -1.
  const int verdict = check == SignatureCheck::Valid ? 1 : check == SignatureCheck::Mismatch ? 0 : -1;
  call.log().logDataLong("retval", verdict);
  // -1 as well as 0 is the answer: the call itself does not fail.
  (void)call.verdict(check == SignatureCheck::Valid);
  return verdict;
}

SignatureCheck ClsJws::validateSignature(uint32_t index, LogBase& log) const {
  if (!checkIndex(index, log)) return SignatureCheck::Unusable;
  log.logDataLong("index", index);

  const Text alg = m_content.algOf(index, log);
  if (alg == unsecured) return unusable("Cannot validate a signature where the alg = none.", log);
  const SignatureAlgorithm* const algorithm = alg ? findJwsAlgorithm(*alg, log) : nullptr;
  if (!algorithm) return SignatureCheck::Unusable;

  // The headers and the loaded signatures are held apart, so an index that has an alg may still
  // have no signature, for instance when headers were set without a load.
  if (index >= m_loaded.list.size()) {
    return unusable("The loaded JWS did not contain a signature for the given index", log);
  }
  const JwsSignatures::Signature& signature = m_loaded.list[index];
  // Built from the encoded text as it was loaded. Encoding the parsed header again could change
  // spacing or member order, and a good signature would then fail.
  const std::string signingInput = signature.encodedHeader + '.' + m_loaded.encodedPayload;
  if (algorithm->family == Family::Hmac) {
    return validateMac(*algorithm, m_macKeys.at(index), signingInput, signature.value, log);
  }

  // Only the public slot is consulted, so a private key set for signing does not serve for
  // validation.
  const _qvPublicKey* const key = m_publicKeys.at(index);
  if (!key) return unusable("No public key was set for the given index.", log);
  return verifyWithKey(*algorithm, *key, signingInput, signature.value, log);
}

}  // namespace quorvan
