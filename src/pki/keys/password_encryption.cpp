/*
 * Encrypts and decrypts DER under a password with the scheme that an AlgorithmIdentifier names.
 * The OID selects a row of `schemes`, whose family decides which forms of password and salt are
 * used and which routine `Run::apply` calls. Encryption makes one run with the first password form
 * and the stored salt. Decryption tries the salt and password forms in turn until
 * `acceptDecryptedDer` recognises the plain text. `newPbeScheme` and `newPbes2Scheme` prepare the
 * parameters that encryption needs.
 */
#include "pki/keys/password_encryption.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "crypto/cipher/crypt.h"
#include "crypto/random/quorvan_rand.h"
#include "pki/asn1/asn_item.h"
#include "pki/asn1/oids.h"
#include "pki/keys/jks_key_protector.h"
#include "pki/keys/password_forms.h"
#include "pki/keys/pkcs12_kdf.h"

namespace quorvan {
namespace {

constexpr uint32_t maxIterations = 10'000'000;
// The size of new salts, and also the length to which `saltFormsFor` pads short ones.
constexpr size_t saltSize = 8;
// One whole AES block, the longest padding that the listed block ciphers can leave behind.
constexpr size_t maxPaddingSize = 16;

enum class Family { Pbes1, Pbes2, Pkcs12, JceTripleDes, JksProtector };

// `keyBits` is read only by `applyPkcs12`. The rows for PBES2 and the two Java protectors leave
// the last three fields at their defaults, since `Run::apply` does not look at them for those
// families.
struct Scheme {
  std::string_view oid;
  Family family;
  HashId hash = HashId::Sha1;
  CipherId cipher = CipherId::Des;
  int keyBits = 0;
};

constexpr Scheme schemes[] = {
    {oids::pbes2, Family::Pbes2},
    {oids::pbeWithMd2AndDes, Family::Pbes1, HashId::Md2, CipherId::Des},
    {oids::pbeWithMd5AndDes, Family::Pbes1, HashId::Md5, CipherId::Des},
    {oids::pbeWithSha1AndDes, Family::Pbes1, HashId::Sha1, CipherId::Des},
    {oids::pbeWithMd2AndRc2, Family::Pbes1, HashId::Md2, CipherId::Rc2},
    {oids::pbeWithMd5AndRc2, Family::Pbes1, HashId::Md5, CipherId::Rc2},
    {oids::pbeWithSha1AndRc2, Family::Pbes1, HashId::Sha1, CipherId::Rc2},
    {oids::pbeWithShaAnd128BitRc4, Family::Pkcs12, HashId::Sha1, CipherId::Arc4, 128},
    {oids::pbeWithShaAnd40BitRc4, Family::Pkcs12, HashId::Sha1, CipherId::Arc4, 40},
    {oids::pbeWithShaAnd3KeyTripleDes, Family::Pkcs12, HashId::Sha1, CipherId::Des, 192},
    {oids::pbeWithShaAnd2KeyTripleDes, Family::Pkcs12, HashId::Sha1, CipherId::Des, 128},
    {oids::pbeWithShaAnd128BitRc2, Family::Pkcs12, HashId::Sha1, CipherId::Rc2, 128},
    {oids::pbeWithShaAnd40BitRc2, Family::Pkcs12, HashId::Sha1, CipherId::Rc2, 40},
    {oids::pbeWithMd5AndTripleDes, Family::JceTripleDes},
    {oids::jksKeyProtector, Family::JksProtector},
};

// A key size that PBKDF2 states counts only within the range, and not at all where there is none.
struct Pbes2Cipher {
  std::string_view oid;
  std::string_view name;
  CipherId id;
  uint32_t keySize;
  uint32_t minStatedSize = 0;
  uint32_t maxStatedSize = 0;
};

constexpr Pbes2Cipher pbes2Ciphers[] = {
    {oids::aes128Cbc, "aes128-cbc", CipherId::Aes, 16},
    {oids::aes192Cbc, "aes192-cbc", CipherId::Aes, 24},
    {oids::aes256Cbc, "aes256-cbc", CipherId::Aes, 32},
    {oids::desEde3Cbc, "3des-cbc", CipherId::TripleDes, 24, 16, 24},
    {oids::desCbc, "des-cbc", CipherId::Des, 8, 8, 8},
    {oids::rc2Cbc, "rc2-cbc", CipherId::Rc2, 16, 1, 128},
};

struct Pbes2Prf {
  std::string_view oid;
  std::string_view name;
  HashId hash;
};

// Some rows accept the OID of the bare hash and treat it as the HMAC. MD5 therefore has two OIDs
// with one name, and a name does not always lead back to a single OID.
constexpr Pbes2Prf pbes2Prfs[] = {
    {oids::hmacWithSha256, "hmacWithSha256", HashId::Sha256},
    {oids::hmacWithSha384, "hmacWithSha384", HashId::Sha384},
    {oids::hmacWithSha512, "hmacWithSha512", HashId::Sha512},
    {oids::hmacWithSha1, "hmacWithSha1", HashId::Sha1},
    {oids::hmacWithSha224, "hmacWithSha224", HashId::Sha224},
    {oids::md2, "hmacWithMd2", HashId::Md2},
    {oids::md4, "hmacWithMd4", HashId::Md4},
    {oids::hmacWithMd5, "hmacWithMd5", HashId::Md5},
    {oids::md5, "hmacWithMd5", HashId::Md5},
};

// Returns null for an OID that is not in the table. The row belongs to a constant table, so the
// pointer stays valid.
template <class Row, size_t count>
const Row* findByOid(const Row (&table)[count], std::string_view oid) {
  const Row* row = std::ranges::find(table, oid, &Row::oid);
  return row != std::end(table) ? row : nullptr;
}

const Pbes2Cipher* findPbes2Cipher(std::string_view oid, LogBase& log) {
  if (const Pbes2Cipher* cipher = findByOid(pbes2Ciphers, oid)) return cipher;
  return log.fail(oid == oids::rc5Cbc ? "RC5 not yet implemented" : "Unrecognized Encryption OID", "oid",
                  oid);
}

// One run of a scheme, with one form of the password.
struct Run {
  CipherDirection direction;
  // A run owns nothing. The scheme, parameters, salt and password must all live until `apply`
  // returns.
  const Scheme& scheme;
  const AlgorithmIdentifier& parameters;
  ByteView salt;
  ByteView password;

  std::optional<DataBuffer> apply(ByteView in, LogBase& log) const;
  std::optional<DataBuffer> applyPbes2(ByteView in, LogBase& log) const;
  std::optional<DataBuffer> applyPkcs12(ByteView in, LogBase& log) const;

  bool encrypts() const { return direction == CipherDirection::Encrypt; }
  // Takes the salt of the run and not that of the parameters, because decryption may be trying a
  // padded form of it.
  Pkcs5::Derivation derivation(HashId hash) const { return {hash, salt, parameters.m_iterationCount}; }
};

std::optional<DataBuffer> Run::apply(ByteView in, LogBase& log) const {
  switch (scheme.family) {
    case Family::Pbes2: return applyPbes2(in, log);
    case Family::Pkcs12: return applyPkcs12(in, log);
    case Family::JksProtector:
      return encrypts() ? jksEncrypt(password, in, log) : jksDecrypt(password, in, log);
    case Family::JceTripleDes:
      return Pkcs5::PBEWithMD5AndTripleDES(direction, asText(password), salt, parameters.m_iterationCount, in,
                                           log);
    // Leaves the switch for the PBES1 call below.
    case Family::Pbes1: break;
  }
  return Pkcs5::pbes1(direction, asText(password), derivation(scheme.hash), scheme.cipher, in, log);
}

std::optional<DataBuffer> Run::applyPbes2(ByteView in, LogBase& log) const {
  const Pbes2Prf* prf = findByOid(pbes2Prfs, parameters.m_pbes2PrfOid);
  if (!prf) return log.fail("Unsupported HMAC-hash OID", "oid", parameters.m_pbes2PrfOid);

  const Pbes2Cipher* cipher = findPbes2Cipher(parameters.m_pbes2EncOid, log);
  if (!cipher) return std::nullopt;

  uint32_t keySize = cipher->keySize;
  // The stated size is in bytes. A 3des-cbc file that states 16 gets a 128-bit key, and one that
  // states nothing gets 24 bytes. For AES the OID already fixes the size, so a stated one is
  // passed over: aes128-cbc stays at 16 bytes even if the file says 32.
  if (parameters.m_pbes2KeySize != 0 && cipher->maxStatedSize != 0) {
    keySize = parameters.m_pbes2KeySize;
    if (keySize < cipher->minStatedSize || keySize > cipher->maxStatedSize) {
      return log.fail("The key length does not suit the cipher.", "keyLength", keySize);
    }
  }

  const Pkcs5::Pbes2Cipher keyed{cipher->id, static_cast<int>(8 * keySize), parameters.m_iv,
                                 static_cast<int>(parameters.m_keyLength)};
  return Pkcs5::pbes2(direction, asText(password), derivation(prf->hash), keyed, in, log);
}

std::optional<DataBuffer> Run::applyPkcs12(ByteView in, LogBase& log) const {
  // RC4 is a stream cipher and has no IV. The block ciphers of this family need one block, 8
  // bytes.
  const size_t ivSize = scheme.cipher == CipherId::Arc4 ? 0 : cipherBlockSize(scheme.cipher);
  // Key and IV come from the same password, salt and count; only the purpose keeps them apart. The
  // 40-bit schemes derive a key of 5 bytes.
  _qvSymSettings settings{
      CipherMode::Cbc,
      derivePkcs12Key(Pkcs12Purpose::Key, password, derivation(scheme.hash), scheme.keyBits / 8),
      derivePkcs12Key(Pkcs12Purpose::Iv, password, derivation(scheme.hash), ivSize)};
  // RC2 takes an effective key length in bits besides the key bytes, and a different value would
  // give different output for the same key.
  settings.rc2EffectiveKeyLength = scheme.keyBits;
  return encrypts() ? _qvCrypt::encryptAll(scheme.cipher, settings, in, log)
                    : _qvCrypt::decryptAll(scheme.cipher, settings, in, log);
}

// The forms come in the order in which decryption tries them, and encryption takes the first, so
// the list must not be empty. PKCS#12 receives the password with its markers still on; for the
// other families they are removed here.
PasswordForms passwordFormsFor(Family family, std::string_view password) {
  if (family == Family::Pkcs12) return pkcs12PasswordForms(password);
  if (family == Family::JksProtector) return {utf16BePassword(withoutPasswordMarkers(password))};
  return eightBitPasswordForms(withoutPasswordMarkers(password));
}

// Some writers of PBES2 put zeros in front of a short salt before they use it.
std::vector<DataBuffer> saltFormsFor(Family family, const DataBuffer& salt) {
  // The salt as stored comes first. One of 5 bytes is then tried again with three zeros in front;
  // one of 8 or more has a single form.
  if (family != Family::Pbes2 || salt.size() >= saltSize) return {salt};

  DataBuffer padded;
  padded.appendCharN(0, saltSize - salt.size());
  padded.append(salt);
  return {salt, padded};
}

}  // namespace

bool checkIterationCount(uint32_t count, LogBase& log) {
  // Exactly 10,000,000 still passes.
  if (count > maxIterations) return log.fail("The iteration count is too large.", "iterationCount", count);
  return true;
}

// Neither argument is checked here. An OID missing from `schemes` is refused by
// `passwordEncryptData`, and a count above the limit by `passwordDecryptData`, so callers must
// keep within it for the result to be readable again.
std::optional<AlgorithmIdentifier> newPbeScheme(std::string_view oid, uint32_t iterations, LogBase& log) {
  AlgorithmIdentifier scheme;
  scheme.m_oid = oid;
  scheme.m_iterationCount = iterations;
  if (!QuorvanRand::appendRandomBytes(saltSize, scheme.m_salt, log)) return std::nullopt;
  return scheme;
}

std::optional<AlgorithmIdentifier> newPbes2Scheme(std::string_view cipherOid, std::string_view prfOid,
                                                  uint32_t iterations, LogBase& log) {
  const Pbes2Cipher* cipher = findPbes2Cipher(cipherOid, log);
  std::optional<AlgorithmIdentifier> scheme = newPbeScheme(oids::pbes2, iterations, log);
  // An unknown cipher stops here, but `prfOid` is not looked up until `applyPbes2` runs.
  if (!cipher || !scheme) return std::nullopt;

  scheme->m_pbes2EncOid = cipherOid;
  scheme->m_pbes2PrfOid = prfOid;
  // `m_keyLength` counts bits and `m_pbes2KeySize` bytes: 128 and 16 for RC2. RC2 states its size
  // because its OID does not fix one.
  scheme->m_keyLength = 8 * cipher->keySize;
  if (cipher->id == CipherId::Rc2) scheme->m_pbes2KeySize = cipher->keySize;
  // The IV is one block: 16 bytes for AES, 8 for the DES ciphers and RC2.
  if (!QuorvanRand::appendRandomBytes(cipherBlockSize(cipher->id), scheme->m_iv, log)) return std::nullopt;
  return scheme;
}

std::string_view pbes2CipherName(std::string_view oid) {
  const Pbes2Cipher* cipher = findByOid(pbes2Ciphers, oid);
  return cipher ? cipher->name : std::string_view{};
}

std::string_view pbes2PrfName(std::string_view oid) {
  const Pbes2Prf* prf = findByOid(pbes2Prfs, oid);
  return prf ? prf->name : std::string_view{};
}

std::optional<DataBuffer> passwordEncryptData(const AlgorithmIdentifier& parameters, ByteView plain,
                                              std::string_view password, LogBase& log) {
  const Scheme* scheme = findByOid(schemes, parameters.m_oid);
  if (!scheme) return log.fail("Cannot password encrypt using this algorithm", "oid", parameters.m_oid);

  const PasswordForms forms = passwordFormsFor(scheme->family, password);
  return Run{CipherDirection::Encrypt, *scheme, parameters, parameters.m_salt, forms.front()}.apply(plain,
                                                                                                    log);
}

std::optional<DataBuffer> passwordDecryptData(const AlgorithmIdentifier& parameters, ByteView encrypted,
                                              std::string_view password, LogBase& log) {
  LogContextExitor context{log, "passwordDecryptData"};
  const Scheme* scheme = findByOid(schemes, parameters.m_oid);
  if (!scheme) return log.fail("Cannot password decrypt using this algorithm", "oid", parameters.m_oid);
  // The count comes with the data, so it is checked before the first derivation; every further
  // form repeats that work.
  if (!checkIterationCount(parameters.m_iterationCount, log)) return std::nullopt;

  for (const DataBuffer& salt : saltFormsFor(scheme->family, parameters.m_salt)) {
    for (const DataBuffer& form : passwordFormsFor(scheme->family, password)) {
      const Run run{CipherDirection::Decrypt, *scheme, parameters, salt, form};
      std::optional<DataBuffer> plain = run.apply(encrypted, log);
      // A run that returns nothing ends the search at once. Only plain text that fails the DER
      // test leads on to the next form.
      if (!plain || acceptDecryptedDer(*plain)) return plain;
    }
  }
  return log.fail("Password may be incorrect.");
}

bool acceptDecryptedDer(DataBuffer& plain) {
  // Set before the test, so that rejected plain text is wiped as well.
  plain.setSecure();

  AsnItem item;
  const bool isSequence = parseAsnItem(plain, 0, item) == AsnError::None && item.tag == Tag::Sequence &&
                          item.constructed && checkAsnContent(item) == AsnError::None;
  // The item lies within `plain`, so the subtraction cannot wrap. If 128 bytes hold a SEQUENCE of
  // 121, the 7 left over pass as padding and are cut off below; 17 left over would mean a refusal.
  if (!isSequence || plain.size() - item.encoding.size() > maxPaddingSize) return false;

  plain.resize(item.encoding.size());
  return true;
}

}  // namespace quorvan
