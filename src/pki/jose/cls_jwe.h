#pragma once

#include "pki/jose/key_management.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsPrivateKey;
class ClsPublicKey;
class ClsStringBuilder;

// `Jwe`: JSON Web Encryption (RFC 7516). Each recipient has an index, with a header and a key of its own.
// The setters keep copies. Loading replaces the headers and the AAD, but not the keys.
class ClsJwe final : public ClsBase {
public:
  int get_NumRecipients() const;
  bool get_PreferCompact() const { return m_preferCompact; }
  void put_PreferCompact(bool prefer) { m_preferCompact = prefer; }
  bool get_PreferFlattened() const { return m_preferFlattened; }
  void put_PreferFlattened(bool prefer) { m_preferFlattened = prefer; }

  bool SetProtectedHeader(const ClsJsonObject& header);
  bool SetUnprotectedHeader(const ClsJsonObject& header);
  bool SetRecipientHeader(uint32_t index, const ClsJsonObject& header);
  bool SetAad(const XString& text, std::string_view charset);
  bool SetAadBd(ClsBinData& bytes);

  bool SetPublicKey(uint32_t index, const ClsPublicKey& key);
  bool SetPrivateKey(uint32_t index, const ClsPrivateKey& key);
  bool SetWrappingKey(uint32_t index, std::string_view key, std::string_view encoding);
  bool SetPassword(uint32_t index, std::string_view password);

  std::optional<std::string> Encrypt(const XString& content, std::string_view charset);
  bool EncryptSb(const ClsStringBuilder& content, std::string_view charset, ClsStringBuilder& out);
  bool EncryptBd(ClsBinData& content, ClsStringBuilder& out);

  bool LoadJwe(std::string_view text);
  bool LoadJweSb(const ClsStringBuilder& text);
  // Forgets the JWE loaded and its headers, as every load starts by doing; the keys stay.
  void unload();
  int FindRecipient(std::string_view path, std::string_view value, bool caseSensitive);

  std::optional<XString> Decrypt(uint32_t index, std::string_view charset);
  bool DecryptSb(uint32_t index, std::string_view charset, ClsStringBuilder& out);
  bool DecryptBd(uint32_t index, ClsBinData& out);

private:
  jose::JweForm chooseForm() const;
  // Both append the JWE to `out`, and leave it as it was when they fail.
  bool encryptText(const XString& content, std::string_view charset, std::string& out, LogBase& log);
  bool createJwe(ByteView content, std::string& out, LogBase& log);
  bool loadJwe(std::string_view text, LogBase& log);
  std::optional<DataBuffer> decryptJwe(uint32_t index, LogBase& log) const;

  std::atomic<bool> m_preferCompact = true;
  std::atomic<bool> m_preferFlattened = true;
  jose::JweHeaders m_headers;
  jose::RecipientKeys m_keys;
  std::optional<jose::JweBody> m_loaded;
};

}  // namespace quorvan
