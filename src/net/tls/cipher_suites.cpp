/*
 * Holds the table of cipher suites that the handshake chooses from, and answers which row an id
 * has and which protocol versions a row fits. The rows have static storage, so spans and pointers
 * to them stay valid throughout, and other code keeps a `const CipherSuite*` as the identity of a
 * suite. The order of the rows matters as much as their content. Each row joins a key exchange and
 * a hash to one of the bulk ciphers defined first.
 */
#include "net/tls/cipher_suites.h"

#include <algorithm>

namespace quorvan::tls {
namespace {

using enum KeyExchange;

// The sizes are in bytes, the key first. For GCM in TLS 1.2 the key block gives 4 bytes of the
// 12-byte nonce; the other 8 travel with each record (RFC 5288).
constexpr BulkCipher aes128Gcm{CipherId::Aes, RecordMode::Gcm, 16, 4};
constexpr BulkCipher aes256Gcm{CipherId::Aes, RecordMode::Gcm, 32, 4};
// Here the key block gives the whole 12-byte nonce base, and no part of the nonce travels with the
// record (RFC 7905).
constexpr BulkCipher chaCha20{CipherId::ChaCha, RecordMode::ChaChaPoly, 32, 12};
// In CBC mode the IV is one cipher block: 16 bytes for AES, 8 for DES and triple DES.
constexpr BulkCipher aes128Cbc{CipherId::Aes, RecordMode::Cbc, 16, 16};
constexpr BulkCipher aes256Cbc{CipherId::Aes, RecordMode::Cbc, 32, 16};
// Three DES keys of 8 bytes each, parity bits included.
constexpr BulkCipher tripleDes{CipherId::TripleDes, RecordMode::Cbc, 24, 8};
constexpr BulkCipher des{CipherId::Des, RecordMode::Cbc, 8, 8};
// A stream cipher has no IV; its state runs on from one record to the next.
constexpr BulkCipher rc4{CipherId::Arc4, RecordMode::Stream, 16, 0};

// The default ClientHello lists these in this order: servers that recognise clients by their hello see any
// change.
constexpr CipherSuite suites[] = {
    {0x1301, "TLS_AES_128_GCM_SHA256", Tls13, aes128Gcm, HashId::Sha256},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", Tls13, chaCha20, HashId::Sha256},
    {0x1302, "TLS_AES_256_GCM_SHA384", Tls13, aes256Gcm, HashId::Sha384},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", EcdheEcdsa, aes128Gcm, HashId::Sha256},
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", EcdheRsa, chaCha20, HashId::Sha256},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", EcdheEcdsa, chaCha20, HashId::Sha256},
    {0xCCAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", DheRsa, chaCha20, HashId::Sha256},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", EcdheRsa, aes128Cbc, HashId::Sha1},
    {0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", DheRsa, aes128Cbc, HashId::Sha1},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", Rsa, aes128Cbc, HashId::Sha1},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", EcdheRsa, aes256Cbc, HashId::Sha1},
    {0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", DheRsa, aes256Cbc, HashId::Sha1},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", Rsa, aes256Cbc, HashId::Sha1},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", EcdheRsa, aes128Cbc, HashId::Sha256},
    {0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", DheRsa, aes128Cbc, HashId::Sha256},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256", Rsa, aes128Cbc, HashId::Sha256},
    {0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", DheRsa, aes256Cbc, HashId::Sha256},
    {0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256", Rsa, aes256Cbc, HashId::Sha256},
    {0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", EcdheRsa, aes256Cbc, HashId::Sha384},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", EcdheRsa, aes128Gcm, HashId::Sha256},
    {0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", DheRsa, aes128Gcm, HashId::Sha256},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", Rsa, aes128Gcm, HashId::Sha256},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", EcdheRsa, aes256Gcm, HashId::Sha384},
    {0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", DheRsa, aes256Gcm, HashId::Sha384},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", Rsa, aes256Gcm, HashId::Sha384},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", EcdheEcdsa, aes128Cbc, HashId::Sha1},
    {0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", EcdheEcdsa, aes128Cbc, HashId::Sha256},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", EcdheEcdsa, aes256Cbc, HashId::Sha1},
    {0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", EcdheEcdsa, aes256Cbc, HashId::Sha384},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", EcdheEcdsa, aes256Gcm, HashId::Sha384},
    {0xC012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", EcdheRsa, tripleDes, HashId::Sha1},
    {0x0016, "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", DheRsa, tripleDes, HashId::Sha1},
    {0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA", Rsa, tripleDes, HashId::Sha1},
    {0xC011, "TLS_ECDHE_RSA_WITH_RC4_128_SHA", EcdheRsa, rc4, HashId::Sha1},
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA", Rsa, rc4, HashId::Sha1},
    {0x0004, "TLS_RSA_WITH_RC4_128_MD5", Rsa, rc4, HashId::Md5},
    {0x0015, "TLS_DHE_RSA_WITH_DES_CBC_SHA", DheRsa, des, HashId::Sha1},
    {0x0009, "TLS_RSA_WITH_DES_CBC_SHA", Rsa, des, HashId::Sha1},
};

}  // namespace

std::span<const CipherSuite> allCipherSuites() {
  return suites;
}

// Gives null for an id without a row, which includes ids that are no real suite, such as the
// renegotiation signalling value 0x00FF.
const CipherSuite* findCipherSuiteRow(uint16_t id) {
  const auto found = std::ranges::find(suites, id, &CipherSuite::id);
  // For an array the iterator is a plain pointer, so it can be returned as the address of the row.
  return found == std::end(suites) ? nullptr : found;
}

// 0x1301 fits TLS 1.3 alone. 0x003C, with SHA-256, fits TLS 1.2 alone. 0xC013, with SHA-1, fits
// TLS 1.2 and the versions before it.
bool CipherSuite::worksWith(Version version) const {
  // If either side is TLS 1.3, both must be: its suites name no key exchange, and the older suites
  // mean nothing to it.
  if (keyExchange == Tls13 || version == Version::Tls13)
    return keyExchange == Tls13 && version == Version::Tls13;
  // The hash also keeps the AEAD suites out of versions before TLS 1.2, because each GCM and
  // ChaCha20 row has SHA-256 or SHA-384. An AEAD row with another hash would need a test of its
  // own.
  return version == Version::Tls12 || hash == HashId::Sha1 || hash == HashId::Md5;
}

}  // namespace quorvan::tls
