// The signatures inside handshake messages.
#pragma once

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "net/tls/key_derivation.h"
#include "pki/keys/public_key.h"

namespace quorvan::tls {

struct SignatureScheme {
  uint16_t id;
  KeyType keyType;
  HashId hash;
  bool isPss = false;

  // RFC 8446, 4.4.3: neither PKCS#1 v1.5 nor SHA-1, and each ECDSA scheme has its own curve.
  bool fitsTls13(const _qvPublicKey& key) const;

  // Whether an RSA key of this size can make the signature: a PSS salt is as long as the hash (RFC 8446,
  // 4.2.3), which a short key cannot hold with SHA-512.
  bool fitsRsaKey(size_t modulusBits) const;
};

using SchemeList = std::span<const SignatureScheme>;

// What a ClientHello offers; and what we ask of a client and sign with ourselves, best first.
SchemeList clientHelloSchemes();
SchemeList rsaSigningSchemes();

// What a server may sign its key exchange with, with an RSA key, best first.
SchemeList rsaKeyExchangeSchemes();

// MD5 and SHA-1 signatures can be forged with a chosen-prefix collision (SLOTH, RFC 9155): TLS 1.2 uses
// neither. Below TLS 1.2 a signature names no scheme, and its MD5 and SHA-1 together are not these.
bool isMd5Scheme(uint16_t id);
bool isSha1Scheme(uint16_t id);
bool listsMd5Scheme(ByteView list);

const SignatureScheme* findScheme(SchemeList schemes, uint16_t id);
void writeSchemeList(SchemeList schemes, ByteWriter& out);

// A signature as it travels. Below TLS 1.2 it names no scheme.
struct DigitallySigned {
  std::optional<uint16_t> schemeId;
  ByteView signature;

  static DigitallySigned read(ByteReader& in, Version version);
};

// What a signature covers: the content, and the digest that stands for it with RSA below TLS 1.2.
struct SignedContent {
  DataBuffer bytes;
  Digest legacyDigest;

  static SignedContent ofKeyExchange(const Agreement& agreed, ByteView parameters);
  static SignedContent ofTranscript(const Agreement& agreed, ByteView master, ByteView transcript);
};

// Up to TLS 1.2. A scheme must be among those offered, and be one for the key.
[[nodiscard]] bool verifySignature(const DigitallySigned& signature, const SignedContent& content,
                                   const _qvPublicKey& key, SchemeList offered, LogBase& log);

// Appends a DigitallySigned. `scheme` is null below TLS 1.2.
[[nodiscard]] bool writeRsaSignature(const SignatureScheme* scheme, const SignedContent& content,
                                     const rsa_key& key, ByteWriter& out, LogBase& log);

}  // namespace quorvan::tls
