/*
 * Chooses, makes and checks the signatures in TLS handshake messages. One table of schemes
 * supplies both the ClientHello list and the RSA prefix for a server's key exchange. A received
 * signature passes through `DigitallySigned::read` into `verifySignature`, next to a
 * `SignedContent` built for the same agreed version, because that version decides whether a scheme
 * id or the legacy digest applies. `writeRsaSignature` goes the other way and produces the layout
 * that `read` parses.
 */
#include "net/tls/signatures.h"

#include <algorithm>

#include "crypto/hash/hash.h"
#include "crypto/pubkey/rsa.h"

namespace quorvan::tls {
namespace {

constexpr SignatureScheme rsaSha256{0x0401, KeyType::Rsa, HashId::Sha256};

// Neither MD5 nor SHA-1 (RFC 9155). The RSA schemes come first: a server signs with those.
constexpr SignatureScheme offeredSchemes[] = {
    rsaSha256,
    {0x0501, KeyType::Rsa, HashId::Sha384},
    {0x0601, KeyType::Rsa, HashId::Sha512},
    {0x0804, KeyType::Rsa, HashId::Sha256, true},
    {0x0805, KeyType::Rsa, HashId::Sha384, true},
    {0x0806, KeyType::Rsa, HashId::Sha512, true},
    {0x0403, KeyType::Ecc, HashId::Sha256},
    {0x0503, KeyType::Ecc, HashId::Sha384},
    {0x0603, KeyType::Ecc, HashId::Sha512},
};
// Six of the nine rows. This is also the length of the prefix that `rsaKeyExchangeSchemes`
// returns, so an RSA row added below an ECC row would put an ECC scheme into that prefix; the
// assertion stops the build instead.
constexpr size_t rsaSchemeCount = std::ranges::count(offeredSchemes, KeyType::Rsa, &SignatureScheme::keyType);
static_assert(std::ranges::count(std::span{offeredSchemes}.first(rsaSchemeCount), KeyType::Rsa,
                                 &SignatureScheme::keyType) == rsaSchemeCount,
              "The RSA schemes come first.");

constexpr SignatureScheme signingSchemes[] = {rsaSha256};

// The hash half of a TLS 1.2 SignatureAndHashAlgorithm (RFC 5246, 7.4.1.4.1).
constexpr uint8_t md5HashCode = 1;
constexpr uint8_t sha1HashCode = 2;

std::string_view tls13CurveOf(HashId hash) {
  switch (hash) {
    case HashId::Sha256: return "secp256r1";
    case HashId::Sha384: return "secp384r1";
    case HashId::Sha512: return "secp521r1";
    default: return {};
  }
}

Digest digestOf(const SignedContent& content, HashId hash) {
  return Hasher{hash}.update(content.bytes).finish();
}

RsaSignaturePadding paddingOf(const SignatureScheme& scheme) {
  return scheme.isPss ? RsaSignaturePadding::pss(scheme.hash) : RsaSignaturePadding::pkcs1(scheme.hash);
}

// Without a scheme ECDSA uses SHA-1 alone (RFC 4492, 5.4).
SignatureCheck check(ByteView signature, const SignatureScheme* scheme, const SignedContent& content,
                     const _qvPublicKey& key, LogBase& log) {
  // With an ECC key the legacy digest is not used, even below TLS 1.2, where `content` carries
  // one: the bytes are hashed again here, with SHA-1.
  if (const _qvEccKey* ecc = key.getEccKey()) {
    return ecc->eccVerifyHash(signature, digestOf(content, scheme ? scheme->hash : HashId::Sha1), log);
  }

  const rsa_key* rsa = key.getRsaKey();
  if (!rsa) return unusableSignature("Unsupported kex signature algorithm.", log);
  // Must stay ahead of the next line, which dereferences `scheme`.
  if (!scheme) return Rsa2::verifySslSig(signature, content.legacyDigest, *rsa, log);
  return Rsa2::verifyHash(signature, digestOf(content, scheme->hash), paddingOf(*scheme), *rsa, log);
}

}  // namespace

bool SignatureScheme::fitsTls13(const _qvPublicKey& key) const {
  // The type is compared first, so the curve is only looked up for an ECC scheme with an ECC key.
  // 0x0403 has SHA-256 and so fits secp256r1 alone; 0x0401 fits no key, since it is RSA without
  // PSS.
  if (key.getKeyType() != keyType) return false;
  return key.isEcc() ? key.getEccKey()->curve().name == tls13CurveOf(hash) : isPss;
}

bool SignatureScheme::fitsRsaKey(size_t modulusBits) const {
  // With SHA-512 a 1024-bit modulus leaves 128 - 64 - 2 = 62 bytes for the salt, short of the 64
  // required. PKCS#1 v1.5 has no salt, so the size does not matter there.
  return keyType == KeyType::Rsa && (!isPss || pssSaltLength(hash, modulusBits) == _qvHash::hashLen(hash));
}

// Like the two lists below, a view of a static table: pointers that `findScheme` returns from it
// stay valid after the list itself is gone.
SchemeList clientHelloSchemes() {
  return offeredSchemes;
}

SchemeList rsaSigningSchemes() {
  return signingSchemes;
}

SchemeList rsaKeyExchangeSchemes() {
  return SchemeList{offeredSchemes}.first(rsaSchemeCount);
}

bool isMd5Scheme(uint16_t id) {
  // The high byte names the hash only in the older ids: 0x0201 gives 2, SHA-1, while the PSS id
  // 0x0804 gives 8 and matches neither test.
  return id >> 8 == md5HashCode;
}

bool isSha1Scheme(uint16_t id) {
  return id >> 8 == sha1HashCode;
}

bool listsMd5Scheme(ByteView list) {
  // Stops when fewer than two bytes are left, so an empty list gives false and an odd last byte is
  // ignored.
  for (ByteReader in{list}; in.remaining() >= 2;) {
    if (isMd5Scheme(in.u16())) return true;
  }
  return false;
}

const SignatureScheme* findScheme(SchemeList schemes, uint16_t id) {
  const auto found = std::ranges::find(schemes, id, &SignatureScheme::id);
  return found == schemes.end() ? nullptr : &*found;
}

void writeSchemeList(SchemeList schemes, ByteWriter& out) {
  out.nested(2, [&] {
    for (const SignatureScheme& scheme : schemes) out.u16(scheme.id);
  });
}

DigitallySigned DigitallySigned::read(ByteReader& in, Version version) {
  DigitallySigned result;
  // Whether the id is set is what `verifySignature` later goes by; it does not see the version
  // itself.
  if (version >= Version::Tls12) result.schemeId = in.u16();
  result.signature = in.prefixed16();
  return result;
}

SignedContent SignedContent::ofKeyExchange(const Agreement& agreed, ByteView parameters) {
  SignedContent content;
  // The order is part of the protocol: both sides must hash the client's random, the server's
  // random and then the parameters, or the signature does not match.
  ByteWriter{content.bytes}.bytes(agreed.clientRandom).bytes(agreed.serverRandom).bytes(parameters);
  if (agreed.version < Version::Tls12) content.legacyDigest = md5AndSha1(content.bytes);
  return content;
}

SignedContent SignedContent::ofTranscript(const Agreement& agreed, ByteView master, ByteView transcript) {
  // The legacy digest is filled in for TLS 1.2 as well, where a scheme makes `check` hash the
  // bytes instead. Only SSL 3.0 mixes `master` into it.
  return {DataBuffer{transcript}, agreed.version == Version::Ssl30 ? ssl3HandshakeHash(master, {}, transcript)
                                                                   : md5AndSha1(transcript)};
}

bool verifySignature(const DigitallySigned& signature, const SignedContent& content, const _qvPublicKey& key,
                     SchemeList offered, LogBase& log) {
  const SignatureScheme* scheme = nullptr;
  // An id that was not offered fails here, before any key operation, and so does one of the wrong
  // type, such as 0x0401 with an ECC key.
  if (signature.schemeId) {
    scheme = findScheme(offered, *signature.schemeId);
    if (!scheme || scheme->keyType != key.getKeyType()) {
      return log.fail("The signature scheme was not offered, or is not one for the certificate's key.",
                      "sigAlg", *signature.schemeId);
    }
  }
  return check(signature.signature, scheme, content, key, log) == SignatureCheck::Valid;
}

bool writeRsaSignature(const SignatureScheme* scheme, const SignedContent& content, const rsa_key& key,
                       ByteWriter& out, LogBase& log) {
  // Signed before anything is written, so a failure leaves `out` as it was.
  const auto signature =
      scheme ? Rsa2::padAndSignHash(digestOf(content, scheme->hash), paddingOf(*scheme), key, log)
             : Rsa2::signSslSig(content.legacyDigest, key, log);
  if (!signature) return log.fail("Failed to RSA sign.");

  if (scheme) out.u16(scheme->id);
  out.prefixed16(*signature);
  return true;
}

}  // namespace quorvan::tls
