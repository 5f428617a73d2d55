/*
 * Maps between the ways a content cipher is named: the OID in a message, a cipher id with a key
 * length, and the names that users write. Lookups by OID or by id end in one constant table, so
 * the pointers they return need no release. A key is checked with acceptsKey before it goes to
 * settingsFor, which adds the IV and parameters of the message but does not check the key itself.
 */
#include "pki/cms/content_cipher.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/name_table.h"
#include "crypto/cipher/cipher_id.h"
#include "pki/asn1/oids.h"

namespace quorvan {
namespace {

// `KeyLength` asks for single DES with this number, and some writers send a key of just so many bits.
constexpr int singleDesBits = 40;

// Sizes are in bytes, save the last column, which is in bits. Triple DES shows 168 there because
// 24 of its 192 key bits are parity.
constexpr ContentCipher ciphers[] = {
    {oids::aes128Cbc, CipherId::Aes, 16, 16, "AES128_CBC", "aes", 128},
    {oids::aes192Cbc, CipherId::Aes, 24, 16, "AES192_CBC", "aes", 192},
    {oids::aes256Cbc, CipherId::Aes, 32, 16, "AES256_CBC", "aes", 256},
    {oids::desEde3Cbc, CipherId::Des, 24, 8, "DES3_CBC", "3des", 168},
    {oids::desCbc, CipherId::Des, 8, 8, "DES", "des", singleDesBits},
    {oids::rc2Cbc, CipherId::Rc2, 0, 8, "RC2_CBC", "rc2", 0},
    {oids::rc4, CipherId::Arc4, 0, 0, "ARC4", "arc4", 0},
};

const ContentCipher* findOid(std::string_view oid) {
  const auto* found = std::ranges::find(ciphers, oid, &ContentCipher::oid);
  return found == std::end(ciphers) ? nullptr : found;
}

}  // namespace

const ContentCipher* ContentCipher::getByAlgorithmIdentifier(const AlgorithmIdentifier& algorithm,
                                                             LogBase& log) {
  log.logData("algId_oid", algorithm.m_oid);
  const ContentCipher* cipher = findOid(algorithm.m_oid);
  if (!cipher)
    return log.fail("Unrecognized OID for symmetric encryption algorithm.", "oid", algorithm.m_oid);
  // For a stream cipher blockSize is 0, so the same test demands that there be no IV; AES needs 16
  // bytes.
  if (algorithm.m_iv.size() != cipher->blockSize) return log.fail("The IV does not suit the cipher.");

  log.logInfo(cipher->logName);
  return cipher;
}

const ContentCipher* ContentCipher::choose(CipherId id, int keyLength, LogBase& log) {
  switch (id) {
    case CipherId::Aes:
      // Lengths between the standard ones round up, so 160 gives AES-192, and whatever exceeds 192
      // gives AES-256.
      return findOid(keyLength <= 128   ? oids::aes128Cbc
                     : keyLength <= 192 ? oids::aes192Cbc
                                        : oids::aes256Cbc);
    // Only exactly 40 selects single DES; 56 gives triple DES.
    case CipherId::Des: return findOid(keyLength == singleDesBits ? oids::desCbc : oids::desEde3Cbc);
    case CipherId::TripleDes: return findOid(oids::desEde3Cbc);
    case CipherId::Rc2: return findOid(oids::rc2Cbc);
    case CipherId::Arc4: return findOid(oids::rc4);
    default:
      return log.fail("Unsupported encryption algorithm for PKCS7.", "encryptionAlgId", static_cast<int>(id));
  }
}

namespace {

struct EnvelopeCipherName {
  std::string_view name;
  CipherId id;
};

// Each name is taken whole, so that no name holding another's ("aes-rc4") writes a cipher it does not say.
// "des" leaves the choice to `KeyLength`; the names of triple DES always write it.
constexpr EnvelopeCipherName envelopeNames[] = {
    {"aes", CipherId::Aes},        {"rijndael", CipherId::Aes},        {"des", CipherId::Des},
    {"3des", CipherId::TripleDes}, {"tripledes", CipherId::TripleDes}, {"tdes", CipherId::TripleDes},
    {"rc2", CipherId::Rc2},        {"arc4", CipherId::Arc4},           {"rc4", CipherId::Arc4},
    {"arcfour", CipherId::Arc4},
};

}  // namespace

std::optional<CipherId> envelopeCipherNamed(std::string_view name) {
  return namedIn(envelopeNames, name, &EnvelopeCipherName::id);
}

std::string_view envelopeCipherName(CipherId id) {
  return cipherAlgIdToName(id == CipherId::TripleDes ? CipherId::Des : id);
}

std::string envelopeCipherNamesText() {
  return namesTextOf(envelopeNames);
}

bool ContentCipher::acceptsKey(ByteView key) const {
  // RC2 and ARC4 have no fixed size here, so 1 to 256 bytes will do.
  if (keySize == 0) return !key.empty() && key.size() <= maxKeySize;
  // A DES key of 5 bytes passes too, since 5 * 8 is 40.
  return key.size() == keySize || (oid == oids::desCbc && key.size() * 8 == singleDesBits);
}

_qvSymSettings ContentCipher::settingsFor(const AlgorithmIdentifier& algorithm, ByteView key,
                                          Padding padding) const {
  _qvSymSettings settings{CipherMode::Cbc, key, algorithm.m_iv, padding};
  // RC2 limits its key to an effective number of bits that may differ from the key's own length,
  // so the number must come from the message.
  if (id == CipherId::Rc2) settings.rc2EffectiveKeyLength = static_cast<int>(algorithm.m_keyLength);
  return settings;
}

}  // namespace quorvan
