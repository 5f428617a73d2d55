#pragma once

#include "pki/asn1/oids.h"
#include "pki/keys/cls_key.h"
#include "runtime/refusal.h"

namespace quorvan {

class ClsBinData;
class ClsPublicKey;
class ClsStringBuilder;

// `PrivateKey`: one private key in any of its forms. Whatever a loader's name says, the content decides.
class ClsPrivateKey final : public ClsKey {
public:
  explicit ClsPrivateKey(_qvPublicKey key = {}) : ClsKey{std::move(key)} {}

  int get_BitLength() const { return bitLength(); }
  XString get_KeyType() const { return keyTypeProperty(); }
  XString get_Pkcs8EncryptAlg() const;
  Refusal put_Pkcs8EncryptAlg(const XString& name);

  bool LoadAnyFormat(const ClsBinData& data, const XString& password);
  bool LoadEd25519(const XString& privateHex, const XString& publicHex);
  bool LoadJwk(const XString& jwk) { return loadBytes("LoadJwk", jwk.bytes(), {}, KeyContent::Text); }
  bool LoadPkcs1(ByteView der) { return loadBytes("LoadPkcs1", der); }
  bool LoadPkcs8(ByteView der) { return loadBytes("LoadPkcs8", der); }
  bool LoadPkcs8Encrypted(ByteView der, const XString& password) {
    return loadBytes("LoadPkcs8Encrypted", der, password);
  }

  // A short text may also be the path of a file.
  bool LoadPem(const XString& pem) { return loadText("LoadPem", pem); }
  bool LoadXml(const XString& xml) { return loadText("LoadXml", xml); }
  bool LoadEncryptedPem(const XString& pem, const XString& password) {
    return loadText("LoadEncryptedPem", pem, password);
  }

  bool LoadPemFile(const XString& path) { return loadFile("LoadPemFile", path); }
  bool LoadPkcs1File(const XString& path) { return loadFile("LoadPkcs1File", path); }
  bool LoadPkcs8File(const XString& path) { return loadFile("LoadPkcs8File", path); }
  bool LoadXmlFile(const XString& path) { return loadFile("LoadXmlFile", path); }
  bool LoadAnyFormatFile(const XString& path, const XString& password) {
    return loadFile("LoadAnyFormatFile", path, password);
  }
  bool LoadEncryptedPemFile(const XString& path, const XString& password) {
    return loadFile("LoadEncryptedPemFile", path, password);
  }
  bool LoadPkcs8EncryptedFile(const XString& path, const XString& password) {
    return loadFile("LoadPkcs8EncryptedFile", path, password);
  }

  std::optional<DataBuffer> GetPkcs1();
  std::optional<XString> GetPkcs1ENC(const XString& encoding);
  std::optional<XString> GetPkcs1Pem();
  std::optional<DataBuffer> GetPkcs8();
  std::optional<XString> GetPkcs8ENC(const XString& encoding);
  std::optional<XString> GetPkcs8Pem();
  std::optional<DataBuffer> GetPkcs8Encrypted(const XString& password);
  std::optional<XString> GetPkcs8EncryptedENC(const XString& encoding, const XString& password);
  std::optional<XString> GetPkcs8EncryptedPem(const XString& password);
  std::optional<XString> GetJwk();
  std::optional<XString> GetJwkThumbprint(const XString& hashAlg) { return jwkThumbprint(hashAlg); }
  std::optional<XString> GetXml();
  std::optional<XString> GetRawHex(ClsStringBuilder& publicHex);
  Ref<ClsPublicKey> GetPublicKey();

  bool SavePemFile(const XString& path) { return savePkcs8Pem("SavePemFile", path); }
  bool SavePkcs8PemFile(const XString& path) { return savePkcs8Pem("SavePkcs8PemFile", path); }
  bool SavePkcs1File(const XString& path);
  bool SavePkcs8File(const XString& path);
  bool SavePkcs8EncryptedFile(const XString& password, const XString& path);
  bool SavePkcs8EncryptedPemFile(const XString& password, const XString& path);
  bool SaveXmlFile(const XString& path);

  // Any format; fails, and leaves the object empty, for a key that is only public.
  [[nodiscard]] bool loadPrivateKey(KeyContent content, ByteView bytes, std::string_view password,
                                    LogBase& log);

private:
  bool loadBytes(std::string_view method, ByteView bytes, std::string_view password = {},
                 KeyContent content = KeyContent::Bytes);
  bool loadText(std::string_view method, std::string_view text, std::string_view password = {});
  bool loadFile(std::string_view method, std::string_view path, std::string_view password = {});
  bool savePkcs8Pem(std::string_view method, std::string_view path);
  std::string_view cipherOid() const { return m_pkcs8CipherOid; }

  // As it was set; the cipher that it names.
  XString m_pkcs8EncryptAlg = "aes256";
  std::string_view m_pkcs8CipherOid = oids::aes256Cbc;
};

}  // namespace quorvan
