#pragma once

#include <string>

#include "core/bytes.h"
#include "pdf/pdf_object.h"

namespace quorvan {

class LogBase;

// The standard security handler: RC4 and AES-128 (revisions 2 to 4) and AES-256 (revision 6). A wrong
// password or an unknown revision leaves the handler without a key, and data then pass through as stored.
class PdfSecurity {
public:
  ~PdfSecurity() { clear(); }

  void clear();
  bool isEncrypted() const { return m_encrypted; }
  bool hasKey() const { return m_keyValid; }
  // Whether the metadata stream is encrypted like the rest (/EncryptMetadata).
  bool encryptsMetadata() const { return m_encryptMetadata; }

  // Reads the /Encrypt dictionary and derives the file key from the user password, or from the owner
  // password, which for revisions 2 to 4 unlocks the user password held in /O. Fails only when the
  // dictionary lacks /Filter.
  [[nodiscard]] bool init(const PdfObject& encrypt, std::string_view fileId, std::string_view userPassword,
                          std::string_view ownerPassword, LogBase& log);

  // Decrypts the bytes of a string or stream of the object `number`, `generation`.
  [[nodiscard]] bool decrypt(uint32_t number, uint16_t generation, std::string& bytes, LogBase& log) const;

  // Encrypts bytes to be written for that object; AES takes a fresh random IV.
  [[nodiscard]] bool encrypt(uint32_t number, uint16_t generation, std::string& bytes, LogBase& log) const;

private:
  std::string objectKey(uint32_t number, uint16_t generation) const;
  bool keyFromUserPassword(std::string_view password, LogBase& log);
  bool keyFromOwnerPassword(std::string_view password, LogBase& log);
  bool checkUserKey(LogBase& log) const;
  bool keyRevision6(std::string_view password, bool owner, LogBase& log);
  std::string hash2B(std::string_view password, std::string_view salt, std::string_view userKey) const;
  bool permsMatch() const;

  bool m_encrypted = false;
  bool m_keyValid = false;
  bool m_aes = false;
  bool m_encryptMetadata = true;
  uint32_t m_revision = 0;
  uint32_t m_lengthBits = 40;
  int32_t m_permissions = 0;
  std::string m_owner, m_user, m_ownerKey, m_userKey, m_perms, m_fileId;
  std::string m_key;
};

}  // namespace quorvan
