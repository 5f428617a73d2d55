/*
 * Gives the reader and the writer of PKCS#12 the same object identifiers and the same MAC
 * computation, so that a MAC made by one can be checked by the other.
 */
#pragma once

#include "crypto/cipher/pkcs5.h"
#include "crypto/hash/hmac.h"
#include "pki/keys/pkcs12_kdf.h"

// What the reader and the writer of PKCS#12 share.
namespace quorvan::pkcs12 {

inline constexpr std::string_view envelopedDataOid = "1.2.840.113549.1.7.3";
inline constexpr std::string_view encryptedDataOid = "1.2.840.113549.1.7.6";
inline constexpr std::string_view x509CertificateOid = "1.2.840.113549.1.9.22.1";
inline constexpr std::string_view keyBagOid = "1.2.840.113549.1.12.10.1.1";
inline constexpr std::string_view shroudedKeyBagOid = "1.2.840.113549.1.12.10.1.2";
inline constexpr std::string_view certBagOid = "1.2.840.113549.1.12.10.1.3";

// `password` is one of `pkcs12PasswordForms`.
inline Digest computeMac(ByteView authenticatedSafe, ByteView password, const Pkcs5::Derivation& derivation) {
  // The MAC key is as long as the hash output, 20 bytes for SHA-1, and depends on the salt and
  // iteration count in derivation.
  const size_t keySize = Hasher{derivation.hash}.length();
  const DataBuffer key = derivePkcs12Key(Pkcs12Purpose::MacKey, password, derivation, keySize);
  return Hmac{derivation.hash, key}.update(authenticatedSafe).finish();
}

}  // namespace quorvan::pkcs12
