#pragma once

#include "pki/jose/jws_message.h"
#include "pki/keys/public_key.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsPrivateKey;
class ClsPublicKey;
class ClsStringBuilder;

// `Jws`: JSON Web Signatures (RFC 7515) over one payload. Each signature has an index, with headers and a key
// of its own. The setters keep copies.
class ClsJws final : public ClsBase {
public:
  int get_NumSignatures() const;
  bool get_PreferCompact() const { return m_preferCompact; }
  void put_PreferCompact(bool prefer) { m_preferCompact = prefer; }
  bool get_PreferFlattened() const { return m_preferFlattened; }
  void put_PreferFlattened(bool prefer) { m_preferFlattened = prefer; }

  bool SetPayload(const XString& text, std::string_view charset, bool includeBom);
  bool SetPayloadSb(const ClsStringBuilder& text, std::string_view charset, bool includeBom);
  bool SetPayloadBd(ClsBinData& bytes);
  std::optional<XString> GetPayload(std::string_view charset);
  bool GetPayloadSb(std::string_view charset, ClsStringBuilder& out);
  bool GetPayloadBd(ClsBinData& out);

  bool SetProtectedHeader(uint32_t index, const ClsJsonObject& header);
  bool SetUnprotectedHeader(uint32_t index, const ClsJsonObject& header);
  Ref<ClsJsonObject> GetProtectedHeader(uint32_t index);
  Ref<ClsJsonObject> GetUnprotectedHeader(uint32_t index);

  bool SetMacKey(uint32_t index, std::string_view key, std::string_view encoding);
  bool SetMacKeyBd(uint32_t index, ClsBinData& key);
  bool SetPrivateKey(uint32_t index, const ClsPrivateKey& key);
  bool SetPublicKey(uint32_t index, const ClsPublicKey& key);

  std::optional<std::string> CreateJws();

  // Always in the general serialisation.
  bool CreateJwsSb(ClsStringBuilder& out);

  bool LoadJws(std::string_view text);
  // Forgets the loaded JWS, as a load does first.
  void unload();
  bool LoadJwsSb(ClsStringBuilder& text);

  // A signature of the loaded JWS: 1 if it is valid, 0 if it is not, -1 if it cannot be checked.
  int Validate(uint32_t index);

private:
  using Text = std::optional<std::string>;

  bool setPayload(const XString& text, std::string_view charset, bool includeBom, LogBase& log);
  bool loadSb(std::string_view text, LogBase& log);

  Text createJws(LogBase& log) const;
  Text createJwsCompact(LogBase& log) const;
  Text createJwsFlattened(LogBase& log) const;
  Text createJwsJson(LogBase& log) const;
  bool appendSignatureMembers(uint32_t index, std::string_view encodedPayload, jose::ObjectWriter& out,
                              LogBase& log) const;
  Text genBase64UrlSig(uint32_t index, std::string_view signingInput, LogBase& log) const;

  SignatureCheck validateSignature(uint32_t index, LogBase& log) const;

  std::atomic<bool> m_preferCompact = true;
  std::atomic<bool> m_preferFlattened = true;
  jose::JwsContent m_content;
  jose::JwsSignatures m_loaded;
  jose::Slots<DataBuffer> m_macKeys;
  jose::Slots<_qvPublicKey> m_privateKeys;
  jose::Slots<_qvPublicKey> m_publicKeys;
};

}  // namespace quorvan
