#include "pdf/pdf_security.h"

#include <algorithm>
#include "core/log_base.h"

#include "core/bytes.h"
#include "crypto/cipher/aes.h"
#include "crypto/cipher/arc4.h"
#include "crypto/hash/hash.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {

namespace {

// The padding of algorithm 2 of ISO 32000-1, 7.6.3.3.
constexpr uint8_t passwordPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                         0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                         0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

std::string padded(std::string_view password) {
  std::string out{password.substr(0, 32)};
  out.append(reinterpret_cast<const char*>(passwordPadding), 32 - out.size());
  return out;
}

std::string digestOf(std::initializer_list<ByteView> pieces, HashId id) {
  const auto digest = _qvHash::doHashBufferSet(pieces, id);
  return digest ? std::string{asText(digest->view())} : std::string{};
}

std::string md5(std::string_view text) {
  return digestOf({asBytes(text)}, HashId::Md5);
}

void rc4(std::string_view key, std::string& data) {
  if (key.empty()) return;
  _qvCryptArc4 cipher{asBytes(key)};
  cipher.process(asBytes(data), reinterpret_cast<uint8_t*>(data.data()));
}

std::string numberText(const PdfObject* value) {
  return value && value->kind == PdfKind::String ? value->text : "";
}

std::optional<int64_t> integerOf(const PdfObject& dict, std::string_view key) {
  const PdfObject* value = dict.get(key);
  return value ? value->integer() : std::nullopt;
}

// AES-CBC with the IV in the first block; the padding is removed when it is well formed.
bool aesDecrypt(std::string_view key, std::string& data, LogBase& log) {
  if (data.size() < 32 || data.size() % 16 != 0)
    return log.fail("Encrypted PDF data are too short or not whole AES blocks.");
  _qvCryptAes2 cipher{asBytes(key)};
  CipherBlock chain{};
  copyBytes(asBytes(data).first(16), chain.data());
  std::string plain(data.size() - 16, '\0');
  cipher.cbcDecrypt(chain, reinterpret_cast<const uint8_t*>(data.data()) + 16,
                    reinterpret_cast<uint8_t*>(plain.data()), plain.size() / 16);
  const uint8_t pad = static_cast<uint8_t>(plain.back());
  bool wellFormed = pad >= 1 && pad <= 16;
  for (size_t i = 0; wellFormed && i < pad; ++i)
    wellFormed = static_cast<uint8_t>(plain[plain.size() - 1 - i]) == pad;
  if (wellFormed) plain.resize(plain.size() - pad);
  data = std::move(plain);
  return true;
}

}  // namespace

void PdfSecurity::clear() {
  secureWipe(m_key.data(), m_key.size());
  m_key.clear();
  m_encrypted = m_keyValid = m_aes = false;
  m_encryptMetadata = true;
  m_revision = 0;
  m_lengthBits = 40;
  m_permissions = 0;
  m_owner.clear();
  m_user.clear();
  m_ownerKey.clear();
  m_userKey.clear();
  m_perms.clear();
  m_fileId.clear();
}

bool PdfSecurity::init(const PdfObject& encrypt, std::string_view fileId, std::string_view userPassword,
                       std::string_view ownerPassword, LogBase& log) {
  LogContextExitor context{log, "initEncrypt"};
  clear();
  const PdfObject* filter = encrypt.get("/Filter");
  if (!filter || filter->kind != PdfKind::Name) return log.fail("No /Encrypt/Filter found.");
  log.logData("encryptFilter", filter->text);
  m_encrypted = true;
  m_fileId = fileId;
  const int64_t version = integerOf(encrypt, "/V").value_or(0);
  m_revision = static_cast<uint32_t>(std::clamp<int64_t>(integerOf(encrypt, "/R").value_or(0), 0, 100));
  m_permissions = static_cast<int32_t>(integerOf(encrypt, "/P").value_or(0));
  m_lengthBits =
      static_cast<uint32_t>(std::clamp<int64_t>(integerOf(encrypt, "/Length").value_or(40), 0, 4096));
  // Version 4 always has 128-bit keys, whatever /Length says.
  if (version == 4) m_lengthBits = 128;
  log.logDataLong("V", version);
  log.logDataLong("R", m_revision);

  const size_t hashSize = m_revision < 5 ? 32 : 48;
  m_owner = numberText(encrypt.get("/O")).substr(0, hashSize);
  m_user = numberText(encrypt.get("/U")).substr(0, hashSize);
  if (m_owner.size() != hashSize) log.logError("/O is not the expected size.");
  if (m_user.size() != hashSize) log.logError("/U is not the expected size.");
  m_ownerKey = numberText(encrypt.get("/OE"));
  m_userKey = numberText(encrypt.get("/UE"));
  m_perms = numberText(encrypt.get("/Perms"));
  if (version >= 4) {
    const PdfObject* meta = encrypt.get("/EncryptMetadata");
    m_encryptMetadata = !(meta && meta->kind == PdfKind::Boolean && !meta->boolean);
  }
  std::string method;
  if (const PdfObject* filters = encrypt.get("/CF"))
    if (const PdfObject* standard = filters->get("/StdCF"))
      if (const PdfObject* cfm = standard->get("/CFM"); cfm && cfm->kind == PdfKind::Name) method = cfm->text;
  if (!method.empty()) log.logData("StdCF_CFM", method);

  if (m_revision == 6) {
    m_aes = true;
    if (!ownerPassword.empty() && keyRevision6(ownerPassword, true, log)) return true;
    if (keyRevision6(userPassword, false, log)) return true;
    m_key.clear();
    return true;
  }
  if (m_revision < 2 || m_revision > 4) {
    log.logError("Unsupported R value.");
    return true;
  }
  m_aes = !method.empty() && method != "/V2";
  if (keyFromUserPassword(userPassword, log) && checkUserKey(log)) {
    m_keyValid = true;
    log.logInfo("User password is correct.");
  } else {
    log.logInfo("User password is not correct.");
  }
  if (!ownerPassword.empty()) {
    const bool owner = keyFromOwnerPassword(ownerPassword, log);
    log.logInfo(owner ? "Owner password is correct." : "Owner password is not correct.");
    m_keyValid = m_keyValid || owner;
  }
  if (!m_keyValid) m_key.clear();
  return true;
}

// Algorithm 7 of ISO 32000-1, 7.6.3.4: the owner password unlocks /O, which holds the padded user password,
// and that gives the file key.
bool PdfSecurity::keyFromOwnerPassword(std::string_view password, LogBase& log) {
  LogContextExitor context{log, "checkOwnerPassword_r4"};
  if (m_owner.size() != 32) return false;
  std::string hash = md5(padded(password));
  size_t length = 5;
  if (m_revision >= 3) {
    for (int i = 0; i < 50; ++i) hash = md5(hash);
    length = std::clamp<size_t>(m_lengthBits / 8, 5, 16);
  }
  const std::string key = hash.substr(0, length);
  std::string user = m_owner;
  if (m_revision == 2) {
    rc4(key, user);
  } else {
    for (int i = 19; i >= 0; --i) {
      std::string round = key;
      for (char& c : round) c = static_cast<char>(c ^ i);
      rc4(round, user);
    }
  }
  const std::string saved = m_key;
  const bool valid = keyFromUserPassword(user, log) && checkUserKey(log);
  secureWipe(user.data(), user.size());
  if (!valid) m_key = saved;
  log.logDataBool("ownerPasswordValid", valid);
  return valid;
}

bool PdfSecurity::keyFromUserPassword(std::string_view password, LogBase& log) {
  std::string input = padded(password) + m_owner;
  for (int i = 0; i < 4; ++i)
    input += static_cast<char>((static_cast<uint32_t>(m_permissions) >> (8 * i)) & 0xFF);
  input += m_fileId;
  if (m_revision >= 4 && !m_encryptMetadata) input += "\xFF\xFF\xFF\xFF";
  std::string hash = md5(input);
  size_t length = 5;
  if (m_revision >= 3) {
    length = m_lengthBits / 8;
    if (length > 16) return log.fail("/Encrypt/Length > 128");
    if (length < 5) length = 5;
    for (int i = 0; i < 50; ++i) hash = md5(std::string_view{hash}.substr(0, length));
  }
  m_key = hash.substr(0, length);
  return !m_key.empty();
}

bool PdfSecurity::checkUserKey(LogBase&) const {
  std::string computed;
  if (m_revision == 2) {
    computed.assign(reinterpret_cast<const char*>(passwordPadding), 32);
    rc4(m_key, computed);
    return computed == m_user;
  }
  computed = md5(std::string{reinterpret_cast<const char*>(passwordPadding), 32} + m_fileId);
  rc4(m_key, computed);
  for (int i = 1; i <= 19; ++i) {
    std::string key = m_key;
    for (char& c : key) c = static_cast<char>(c ^ i);
    rc4(key, computed);
  }
  return m_user.size() >= 16 && computed.substr(0, 16) == std::string_view{m_user}.substr(0, 16);
}

std::string PdfSecurity::hash2B(std::string_view password, std::string_view salt,
                                std::string_view userKey) const {
  std::string k = digestOf({asBytes(password), asBytes(salt), asBytes(userKey)}, HashId::Sha256);
  std::string round, e;
  for (size_t n = 0;; ++n) {
    round.clear();
    for (int i = 0; i < 64; ++i) {
      round += password;
      round += k;
      round += userKey;
    }
    _qvCryptAes2 cipher{asBytes(std::string_view{k}.substr(0, 16))};
    CipherBlock chain{};
    copyBytes(asBytes(std::string_view{k}.substr(16, 16)), chain.data());
    e.assign(round.size(), '\0');
    cipher.cbcEncrypt(chain, reinterpret_cast<const uint8_t*>(round.data()),
                      reinterpret_cast<uint8_t*>(e.data()), round.size() / 16);
    unsigned remainder = 0;
    for (int i = 0; i < 16; ++i) remainder = (remainder * 256 + static_cast<uint8_t>(e[i])) % 3;
    const HashId next = remainder == 0 ? HashId::Sha256 : remainder == 1 ? HashId::Sha384 : HashId::Sha512;
    k = digestOf({asBytes(e)}, next);
    if (n + 1 >= 64 && static_cast<uint8_t>(e.back()) <= n + 1 - 32) break;
  }
  secureWipe(round.data(), round.size());
  return k.substr(0, 32);
}

bool PdfSecurity::keyRevision6(std::string_view password, bool owner, LogBase& log) {
  if (m_owner.size() != 48) return log.fail("O string is not 48 bytes in size.");
  if (m_user.size() != 48) return log.fail("U string is not 48 bytes in size.");
  const std::string_view pass = password.substr(0, 127);
  const std::string_view hashed = owner ? m_owner : m_user;
  const std::string_view userKey = owner ? std::string_view{m_user} : std::string_view{};
  if (hash2B(pass, hashed.substr(32, 8), userKey) != hashed.substr(0, 32))
    return log.fail(owner ? "The owner password is incorrect." : "The user password is incorrect.");
  log.logInfo(owner ? "The owner password is correct." : "The user password is correct.");
  const std::string intermediate = hash2B(pass, hashed.substr(40, 8), userKey);
  const std::string& wrapped = owner ? m_ownerKey : m_userKey;
  if (wrapped.size() != 32)
    return log.fail(owner ? "/OE is not the expected size." : "/UE is not the expected size.");
  _qvCryptAes2 cipher{asBytes(intermediate)};
  CipherBlock chain{};
  m_key.assign(32, '\0');
  cipher.cbcDecrypt(chain, reinterpret_cast<const uint8_t*>(wrapped.data()),
                    reinterpret_cast<uint8_t*>(m_key.data()), 2);
  if (!permsMatch()) {
    m_key.clear();
    return log.fail(
        "Decrypting /Perms with computed file encryption key did not return the expected results.");
  }
  m_keyValid = true;
  log.logInfo("The computed file encryption key seems to be valid.");
  return true;
}

bool PdfSecurity::permsMatch() const {
  if (m_perms.size() != 16) return false;
  _qvCryptAes2 cipher{asBytes(m_key)};
  uint8_t plain[16];
  cipher.ecbDecrypt(reinterpret_cast<const uint8_t*>(m_perms.data()), plain, 1);
  if (plain[9] != 'a' || plain[10] != 'd' || plain[11] != 'b') return false;
  for (int i = 0; i < 4; ++i)
    if (plain[i] != ((static_cast<uint32_t>(m_permissions) >> (8 * i)) & 0xFF)) return false;
  return true;
}

std::string PdfSecurity::objectKey(uint32_t number, uint16_t generation) const {
  if (m_revision >= 5) return m_key;
  std::string input = m_key;
  for (int i = 0; i < 3; ++i) input += static_cast<char>((number >> (8 * i)) & 0xFF);
  input += static_cast<char>(generation & 0xFF);
  input += static_cast<char>(generation >> 8);
  if (m_aes) input += "sAlT";
  return md5(input).substr(0, std::min<size_t>(m_key.size() + 5, 16));
}

bool PdfSecurity::decrypt(uint32_t number, uint16_t generation, std::string& bytes, LogBase& log) const {
  if (!m_keyValid) return true;
  const std::string key = objectKey(number, generation);
  if (m_aes) return aesDecrypt(key, bytes, log);
  rc4(key, bytes);
  return true;
}

bool PdfSecurity::encrypt(uint32_t number, uint16_t generation, std::string& bytes, LogBase& log) const {
  if (!m_encrypted) return true;
  if (!m_keyValid) return log.fail("The document's encryption key is not known, so nothing can be written.");
  const std::string key = objectKey(number, generation);
  if (!m_aes) {
    rc4(key, bytes);
    return true;
  }
  CipherBlock chain{};
  if (!QuorvanRand::randomBytes(MutableBytes{chain.data(), 16}, log)) return false;
  const size_t pad = 16 - bytes.size() % 16;
  std::string plain = bytes + std::string(pad, static_cast<char>(pad));
  std::string out(16 + plain.size(), '\0');
  copyBytes(ByteView{chain.data(), 16}, reinterpret_cast<uint8_t*>(out.data()));
  _qvCryptAes2 cipher{asBytes(key)};
  cipher.cbcEncrypt(chain, reinterpret_cast<const uint8_t*>(plain.data()),
                    reinterpret_cast<uint8_t*>(out.data()) + 16, plain.size() / 16);
  bytes = std::move(out);
  return true;
}

}  // namespace quorvan
