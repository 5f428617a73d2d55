/*
 * Encrypts and decrypts PEM bodies with a key derived from the password and the IV in the
 * "DEK-Info" header. A table ties the header's cipher name to the cipher, mode and key size; both
 * directions look it up and then share one key derivation, so that they agree on the key. Reading
 * tries the byte forms of the password in turn, while writing uses the UTF-8 bytes alone.
 */
#include "pki/keys/pem_encryption.h"

#include "core/hex.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "crypto/cipher/crypt.h"
#include "crypto/cipher/pkcs5.h"
#include "crypto/random/quorvan_rand.h"
#include "pki/asn1/oids.h"
#include "pki/keys/password_encryption.h"
#include "pki/keys/password_forms.h"

namespace quorvan {
namespace {

// The start of the IV is also the salt.
constexpr size_t saltSize = 8;

// `id` does not tell DES from triple DES: both are CipherId::Des, and a key size of 8 or 24 bytes
// makes the difference.
struct PemCipher {
  std::string_view name;
  CipherId id;
  CipherMode mode;
  size_t keySize;
  std::string_view oid;  // Empty for the ciphers that are only read.
};

constexpr PemCipher pemCiphers[] = {
    {pemTripleDes, CipherId::Des, CipherMode::Cbc, 24, oids::desEde3Cbc},
    {"DES-EDE3-CFB", CipherId::Des, CipherMode::Cfb, 24, ""},
    {"DES-CBC", CipherId::Des, CipherMode::Cbc, 8, ""},
    {pemAes128, CipherId::Aes, CipherMode::Cbc, 16, oids::aes128Cbc},
    {"AES-192-CBC", CipherId::Aes, CipherMode::Cbc, 24, oids::aes192Cbc},
    {"AES-256-CBC", CipherId::Aes, CipherMode::Cbc, 32, oids::aes256Cbc},
};

const PemCipher* findCipher(std::string_view name, LogBase& log) {
  for (const PemCipher& cipher : pemCiphers) {
    if (equalsIgnoreCase(cipher.name, name)) return &cipher;
  }
  return log.fail("Unsupported PEM encryption algorithm", "algorithm", name);
}

std::optional<_qvSymSettings> settingsFor(const PemCipher& cipher, ByteView password, ByteView iv,
                                          LogBase& log) {
  // Must come before `first(saltSize)`, which needs 8 bytes. A DES IV has just those 8; an AES IV
  // has 16, of which only the first half goes into the key.
  if (iv.size() < saltSize) return log.fail("No IV found in DEK-Info header.");

  const auto key = Pkcs5::openSslDeriveKeyIv(HashId::Md5, password, iv.first(saltSize), cipher.keySize, log);
  if (!key) return std::nullopt;
  return _qvSymSettings{cipher.mode, *key, iv};
}

}  // namespace

std::string_view pemCipherNameOf(std::string_view cipherOid) {
  for (const PemCipher& cipher : pemCiphers) {
    // Rows without an OID are passed over, so that an empty argument ends at the triple DES
    // default and matches none of them.
    if (!cipher.oid.empty() && cipher.oid == cipherOid) return cipher.name;
  }
  return pemTripleDes;
}

bool isEncryptedPem(const PemBlock& block) {
  // Either header is enough here, but decryptPem needs "DEK-Info": a block with "Proc-Type" alone
  // counts as encrypted and then fails to open.
  return block.header("DEK-Info") ||
         containsSubstringNoCase(block.header("Proc-Type").value_or(""), "ENCRYPTED");
}

std::optional<DataBuffer> decryptPem(const PemBlock& block, std::string_view password, LogBase& log) {
  LogContextExitor context{log, "decryptPem"};
  const std::optional<std::string> dekInfo = block.header("DEK-Info");
  if (!dekInfo) return log.fail("No DEK-Info header field.");

  const std::optional<TextHalves> fields = separateAt(*dekInfo, ",");
  if (!fields) return log.fail("No IV found in DEK-Info header.");

  const PemCipher* cipher = findCipher(trimmed(fields->before), log);
  if (!cipher) return std::nullopt;
  log.logData("encryptionAlg", cipher->name);

  const DataBuffer iv = hexDecode(trimmed(fields->after));
  const DataBuffer encrypted = block.decodeBody();
  for (const DataBuffer& form : eightBitPasswordForms(password)) {
    const std::optional<_qvSymSettings> settings = settingsFor(*cipher, form, iv, log);
    // A short IV fails for one form of the password as for the other, so the next is not tried.
    if (!settings) return std::nullopt;

    std::optional<DataBuffer> der = _qvCrypt::decryptAll(cipher->id, *settings, encrypted, log);
    // The next form gets its turn only when decryption gave bytes that acceptDecryptedDer refuses.
    // If the cipher itself fails, the loop ends with no result.
    if (!der || acceptDecryptedDer(*der)) return der;
  }
  return log.fail("Password may be incorrect.");
}

std::optional<std::string> encryptPem(std::string_view label, ByteView der, std::string_view password,
                                      std::string_view cipherName, LogBase& log) {
  const PemCipher* cipher = findCipher(cipherName, log);
  if (!cipher) return std::nullopt;

  DataBuffer iv;
  if (!QuorvanRand::appendRandomBytes(cipherBlockSize(cipher->id), iv, log)) {
    return log.fail("Failed to generate random IV.");
  }

  // The same bytes as the first of `eightBitPasswordForms`, so decryptPem derives this key on its
  // first try.
  std::optional<_qvSymSettings> settings = settingsFor(*cipher, asBytes(password), iv, log);
  const auto encrypted = settings ? _qvCrypt::encryptAll(cipher->id, *settings, der, log) : std::nullopt;
  if (!encrypted) return std::nullopt;

  // The name is written as the table spells it, since the lookup ignores the case of `cipherName`.
  const std::string dekInfo = std::string{cipher->name} + ',' + toHex(iv);
  return PemCoder::derToPem(label, *encrypted, "Proc-Type: 4,ENCRYPTED\r\nDEK-Info: " + dekInfo + "\r\n");
}

}  // namespace quorvan
