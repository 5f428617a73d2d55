#include "pki/jose/signature_algorithms.h"

#include "core/ascii.h"
#include "crypto/hash/hmac.h"
#include "crypto/pubkey/rsa.h"

namespace quorvan::jose {
namespace {

constexpr SignatureAlgorithm algorithms[] = {
    {"hs256", Family::Hmac, HashId::Sha256},
    {"hs384", Family::Hmac, HashId::Sha384},
    {"hs512", Family::Hmac, HashId::Sha512},
    {"rs256", Family::Rsa, HashId::Sha256},
    {"rs384", Family::Rsa, HashId::Sha384},
    {"rs512", Family::Rsa, HashId::Sha512},
    {"ps256", Family::RsaPss, HashId::Sha256},
    {"ps384", Family::RsaPss, HashId::Sha384},
    {"ps512", Family::RsaPss, HashId::Sha512},
    {"es256", Family::Ecdsa, HashId::Sha256, 32, "P-256"},
    {"es384", Family::Ecdsa, HashId::Sha384, 48, "P-384"},
    {"es512", Family::Ecdsa, HashId::Sha512, 66, "P-521"},
    {"es256k", Family::Ecdsa, HashId::Sha256, 32},
    {"eddsa", Family::EdDsa, HashId::Sha512},
};

constexpr std::pair<std::string_view, SignatureAlgorithm> rsaByDigestName[] = {
    {"sha384", {{}, Family::Rsa, HashId::Sha384}},
    {"sha512", {{}, Family::Rsa, HashId::Sha512}},
    {"sha256", {{}, Family::Rsa, HashId::Sha256}},
};

bool checkKeyFits(const SignatureAlgorithm& algorithm, const _qvPublicKey& key, LogBase& log) {
  const bool wantsRsa = algorithm.family == Family::Rsa || algorithm.family == Family::RsaPss;
  if (key.isRsa()) return wantsRsa || log.fail("RSA key provided, but alg indicates ECC.");
  if (!key.isEcc() && !key.isEd25519()) return log.fail("Public key is not RSA, ECDSA, or EdDSA.");
  if (wantsRsa) return log.fail("ECC key provided, but alg indicates RSA.");

  const _qvEccKey* const ecc = key.getEccKey();
  if (ecc ? ecc->curve().fieldSize == algorithm.curveSize : algorithm.family == Family::EdDsa) return true;
  return log.fail("The key's curve does not match the alg.", "eccCurve",
                  ecc ? ecc->curve().jwkName : "Ed25519");
}

RsaSignaturePadding paddingOf(const SignatureAlgorithm& algorithm) {
  return algorithm.family == Family::RsaPss ? RsaSignaturePadding::pss(algorithm.hash)
                                            : RsaSignaturePadding::pkcs1(algorithm.hash);
}

Digest digestOf(const SignatureAlgorithm& algorithm, std::string_view signingInput) {
  return *_qvHash::doHash(asBytes(signingInput), algorithm.hash);
}

SignatureCheck logged(SignatureCheck check, std::string_view mismatch, std::string_view unusable,
                      LogBase& log) {
  if (check != SignatureCheck::Valid) log.logError(check == SignatureCheck::Unusable ? unusable : mismatch);
  return check;
}

SignatureCheck mismatchUnlessValid(SignatureCheck check) {
  return check == SignatureCheck::Valid ? check : SignatureCheck::Mismatch;
}

SignatureCheck verifyEd25519(const _qvEd25519& key, std::string_view signingInput, ByteView signature) {
  if (signature.size() != _qvEd25519::kSignatureSize) return SignatureCheck::Unusable;
  return validIf(key.verify(signature, asBytes(signingInput)));
}

SignatureCheck verifyFittingKey(const SignatureAlgorithm& algorithm, const _qvPublicKey& key,
                                std::string_view signingInput, ByteView signature, LogBase& log) {
  if (const _qvEd25519* const ed25519 = key.getEd25519Key()) {
    return logged(verifyEd25519(*ed25519, signingInput, signature), "Ed25519 signature does not match.",
                  "Ed25519 signature should be 64 bytes.", log);
  }

  const Digest digest = digestOf(algorithm, signingInput);
  if (const rsa_key* const rsa = key.getRsaKey()) {
    return logged(Rsa2::verifyHash(signature, digest, paddingOf(algorithm), *rsa, log),
                  "RSA signature does not match.", "RSA signature verification failed.", log);
  }
  // RFC 7518 3.4: R and S, each of the curve's size, and no other form.
  const _qvEccKey& ecc = *key.getEccKey();
  if (signature.size() != 2 * ecc.curve().fieldSize) {
    log.logError("An ECDSA signature in JOSE must be R and S, each of the curve's size.");
    log.logDataLong("signatureSize", static_cast<int64_t>(signature.size()));
    return SignatureCheck::Unusable;
  }
  return logged(ecc.eccVerifyHash(signature, SignatureForm::Raw, digest, log),
                "ECC signature does not match.", "ECC signature verification failed.", log);
}

}  // namespace

std::string normalizedAlg(std::string_view alg) {
  return toLowerAscii(trimmed(alg));
}

const SignatureAlgorithm* findSignatureAlgorithm(std::string_view alg) {
  for (const SignatureAlgorithm& algorithm : algorithms) {
    if (alg == algorithm.name) return &algorithm;
  }
  for (const auto& [digestName, algorithm] : rsaByDigestName) {
    if (containsSubstring(alg, digestName)) return &algorithm;
  }
  return nullptr;
}

std::optional<Digest> computeMac(const SignatureAlgorithm& algorithm, ByteView key,
                                 std::string_view signingInput, LogBase& log) {
  if (key.empty())
    return log.fail("An empty MAC key verifies nothing and signs nothing: anyone can make its MAC.");
  return Hmac{algorithm.hash, key}.update(signingInput).finish();
}

std::optional<DataBuffer> signWithKey(const SignatureAlgorithm& algorithm, const _qvPublicKey& key,
                                      std::string_view signingInput, LogBase& log) {
  if (!key.isRsa() && !key.isEcc()) return log.fail("Private key is not RSA or ECC.");
  if (!checkKeyFits(algorithm, key, log)) return std::nullopt;

  const Digest digest = digestOf(algorithm, signingInput);
  std::optional<DataBuffer> signature =
      key.isRsa() ? Rsa2::padAndSignHash(digest, paddingOf(algorithm), *key.getRsaKey(), log)
                  : key.getEccKey()->eccSignHash(digest, SignatureForm::Raw, log);
  if (!signature) log.logError(key.isRsa() ? "RSA signature failed." : "ECC signature failed.");
  return signature;
}

SignatureCheck verifyWithKey(const SignatureAlgorithm& algorithm, const _qvPublicKey& key,
                             std::string_view signingInput, ByteView signature, LogBase& log) {
  if (!checkKeyFits(algorithm, key, log)) return SignatureCheck::Unusable;
  // Past this point the signature is checked against a key that fits: bytes that are not its signature,
  // whatever their form, are a mismatch rather than a check that could not run.
  return mismatchUnlessValid(verifyFittingKey(algorithm, key, signingInput, signature, log));
}

}  // namespace quorvan::jose
