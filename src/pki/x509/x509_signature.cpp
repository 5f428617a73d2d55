// A certificate's signature, fingerprints and pins.

#include "core/ascii.h"
#include "core/hex.h"
#include "core/split.h"
#include "crypto/hash/hash.h"
#include "pki/asn1/asn_reader.h"
#include "pki/x509/signature_algorithm.h"
#include "pki/x509/x509.h"
#include "runtime/settings.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

// Mismatch means that the check ran and the signature did not fit; other failures mean that it
// could not run. For an ECC key the first gives "x509 ECC signature is invalid." and the second
// "Failed to verify ECC signature."
std::string_view describeBadSignature(KeyType keyType, SignatureCheck check) {
  const bool couldRun = check == SignatureCheck::Mismatch;
  switch (keyType) {
    case KeyType::Dsa: return couldRun ? "DSA signature is invalid." : "Failed to verify DSA signature.";
    case KeyType::Ecc: return couldRun ? "x509 ECC signature is invalid." : "Failed to verify ECC signature.";
    default:
      return couldRun ? "Failed to verify certificate's signature."
                      : "Failed to unsign certificate signature.";
  }
}

// Some issuers write a NULL parameter in only one of the two places.
bool isSameAlgorithm(ByteView first, ByteView second) {
  AsnReader a = AsnReader{first}.sequence();
  AsnReader b = AsnReader{second}.sequence();
  if (a.oid() != b.oid()) return false;

  // With the NULL skipped on both sides, an RSA identifier with 05 00 after its OID equals one
  // that ends at the OID. Other parameters, such as those of RSA-PSS, must still agree byte for
  // byte.
  a.optionalItem(Tag::Null);
  b.optionalItem(Tag::Null);
  return equalBytes(a.peekRest(), b.peekRest());
}

}  // namespace

std::string QuorvanX509::getSignatureAlgOid() const {
  return AsnReader{m_signatureAlgorithm}.sequence().oid();
}

// An algorithm that cannot be parsed gives the hash of a default SignatureAlgorithm, and nothing
// is logged.
HashId QuorvanX509::getSignatureHash() const {
  LogNull quiet;
  return SignatureAlgorithm::parse(m_signatureAlgorithm, quiet).value_or(SignatureAlgorithm{}).hash;
}

// Tests only whether the issuer's key made this signature; names, dates and the issuer's right to
// sign are not compared here.
bool QuorvanX509::isSignedBy(const QuorvanX509& issuer, LogBase& log) const {
  const auto key = issuer.getCertPublicKey(log);
  if (!key) return log.fail("Invalid DER public key.");
  if (key->isEd25519()) return log.fail("Unrecognized public key type.");

  if (log.isVerbose()) log.logData("CertSignatureAlgorithmOid", getSignatureAlgOid());
  // The signature covers the inner identifier but not the outer one. The outer one chooses the
  // algorithm below, so it has to agree with the signed copy.
  if (!isSameAlgorithm(m_innerAlgorithm, m_signatureAlgorithm)) {
    return log.fail("The certificate names two different signature algorithms.");
  }
  if (m_signature.empty() || m_signatureHasUnusedBits) return log.fail("Failed to get signature bytes.");
  const auto algorithm = SignatureAlgorithm::parse(m_signatureAlgorithm, log);
  if (!algorithm) return false;

  const SignatureCheck check = algorithm->verify(*key, m_tbs, m_signature, log);
  if (log.isVerbose()) log.logDataBool("signatureVerified", check == SignatureCheck::Valid);
  return check == SignatureCheck::Valid || log.fail(describeBadSignature(algorithm->keyType, check));
}

// Covers the whole certificate, signature included, so a renewed certificate gets a new value even
// when its key stays the same.
Digest QuorvanX509::getSha1Thumbprint() const {
  return sha1(m_der);
}

std::string QuorvanX509::getSha1ThumbprintHex() const {
  return toHex(getSha1Thumbprint());
}

// Hashes only the public key structure, so the result survives a renewal that keeps the key. The
// hash name is checked before the encoding.
std::optional<std::string> QuorvanX509::getSpkiFingerprint(std::string_view hashName,
                                                           std::string_view encoding, LogBase& log) const {
  const auto digest = _qvHash::doHash(m_spki, _qvHash::hashIdFromNameStrict(hashName));
  if (!digest) return log.fail("Unsupported hash algorithm.", "hashAlg", hashName);
  if (auto text = encodeBinaryToSb(encoding, *digest)) return text;
  return log.fail("Unknown encoding.", "encoding", encoding);
}

// The set reads "hash, encoding, pin, pin...", so three entries are the least that can match. In
// "sha256,base64,A,B" the pins are A and B, and one match is enough.
bool QuorvanX509::matchesPinSet(std::string_view pinSet, LogBase& log) const {
  LogContextExitor context{log, "matchesPinSet"};
  const TextPieces entries = splitAndTrim(pinSet, ',', {.quotes = true});
  if (entries.size() < 3) return log.fail("Not enough strings in the pinset.", "pinset", pinSet);

  const auto trace = [&](std::string_view tag, std::string_view value) {
    if (QvSettings::verboseTls) log.logData(tag, value);
  };
  const std::string_view hashName = entries[0];
  const std::string_view encoding = entries[1];
  const std::string fingerprint = getSpkiFingerprint(hashName, encoding, log).value_or("");
  trace("hashAlg", hashName);
  trace("encoding", encoding);
  trace("server_spki_fingerprint", fingerprint);

  // Letter case carries data in encodings such as Base64 but not in hex digits.
  const Case rule = caseRule(!beginsWithIgnoreCase(encoding, "hex"));
  for (const std::string_view pin : std::span{entries}.subspan(2)) {
    trace("acceptablePin", pin);
    // An empty entry is no pin, so it must not match a fingerprint that could not be made.
    if (pin.empty() || !equalsText(pin, fingerprint, rule)) continue;
    trace("spki_pinning_match", fingerprint);
    return true;
  }
  return log.fail("No SPKI pinning match found.");
}

}  // namespace quorvan
