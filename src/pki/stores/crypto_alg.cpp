/*
 * Answers queries from one constant table of algorithms. The results point into that table, so
 * they stay valid for the whole run, are not to be freed, and can be told apart by address.
 */
#include "pki/stores/crypto_alg.h"

#include "crypto/hash/hash.h"
#include "pki/asn1/oids.h"

namespace quorvan {
namespace {

using enum CryptoAlg::Use;

// The order matters: `getAlgorithms` keeps it, which is how the ciphers come out strongest first,
// so a new cipher belongs at the place its strength gives it. The two 3DES entries share an OID
// and differ in id, size and name, so the OID alone does not identify an entry.
constexpr CryptoAlg algorithms[] = {
    {0x6610, 256, "AES 256", Encryption, oids::aes256Cbc},
    {0x660F, 192, "AES 192", Encryption, oids::aes192Cbc},
    {0x660E, 128, "AES 128", Encryption, oids::aes128Cbc},
    {0x6603, 168, "3DES", Encryption, oids::desEde3Cbc},
    {0x6609, 112, "3DES TWO KEY", Encryption, oids::desEde3Cbc},
    {0x6601, 56, "DES", Encryption, oids::desCbc},
    {0x6801, 128, "RC4", Encryption, oids::rc4},
    {0x6602, 128, "RC2", Encryption, oids::rc2Cbc},
    {0x8004, 160, "SHA-1", Hash, "1.3.14.3.2.26"},
    {0x800C, 256, "SHA-256", Hash, "2.16.840.1.101.3.4.2.1"},
    {0x800D, 384, "SHA-384", Hash, "2.16.840.1.101.3.4.2.2"},
    {0x800E, 512, "SHA-512", Hash, "2.16.840.1.101.3.4.2.3"},
    {0x8001, 128, "MD2", Hash, oids::md2},
    {0x8002, 128, "MD4", Hash, oids::md4},
    {0x8003, 128, "MD5", Hash, oids::md5},
    {0x2400, 1024, "RSA_SIGN", Signature},
    {0xA400, 1024, "RSA_KEYX", KeyExchange},
};

// Applied to both sides of a comparison, so the table can keep names for display: "AES 256" is
// found by "aes-256" as well.
std::string comparableName(std::string_view name) {
  std::string comparable = normalizeAlgorithmName(name);
  std::erase(comparable, ' ');
  return comparable;
}

}  // namespace

std::vector<const CryptoAlg*> getAlgorithms(CryptoAlg::Use use) {
  std::vector<const CryptoAlg*> offered;
  for (const CryptoAlg& algorithm : algorithms) {
    if (algorithm.use == use) offered.push_back(&algorithm);
  }
  return offered;
}

const CryptoAlg* findAlgorithm(CryptoAlg::Use use, std::string_view name) {
  for (const CryptoAlg* algorithm : getAlgorithms(use)) {
    if (comparableName(algorithm->name) == comparableName(name)) return algorithm;
  }
  return nullptr;
}

}  // namespace quorvan
