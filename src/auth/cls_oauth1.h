#pragma once

#include "auth/oauth1_params.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsPrivateKey;

// `OAuth1`: signs requests that the script sends itself. The accessors, but for those of `Realm`, start the
// log afresh.
class ClsOAuth1 final : public ClsBase {
public:
  ClsOAuth1();

  XString get_ConsumerKey() { return read("get_ConsumerKey", m_engine.consumerKey); }
  void put_ConsumerKey(const XString& text) { write("put_ConsumerKey", m_engine.consumerKey, text); }
  XString get_ConsumerSecret() { return read("get_ConsumerSecret", m_engine.consumerSecret); }
  void put_ConsumerSecret(const XString& text) { write("put_ConsumerSecret", m_engine.consumerSecret, text); }
  XString get_Nonce() { return read("get_Nonce", m_engine.nonce); }
  void put_Nonce(const XString& text) { write("put_Nonce", m_engine.nonce, text); }
  XString get_OauthMethod() { return read("get_OauthMethod", m_engine.httpMethod); }
  void put_OauthMethod(const XString& text) { write("put_OauthMethod", m_engine.httpMethod, text); }
  XString get_OauthUrl() { return read("get_OauthUrl", m_engine.url); }
  void put_OauthUrl(const XString& text) { write("put_OauthUrl", m_engine.url, text); }
  XString get_OauthVersion() { return read("get_OauthVersion", m_engine.version); }
  void put_OauthVersion(const XString& text) { write("put_OauthVersion", m_engine.version, text); }
  XString get_SignatureMethod() { return read("get_SignatureMethod", m_engine.signatureMethod); }
  void put_SignatureMethod(const XString& text) {
    write("put_SignatureMethod", m_engine.signatureMethod, text);
  }
  XString get_Timestamp() { return read("get_Timestamp", m_engine.timestamp); }
  void put_Timestamp(const XString& text) { write("put_Timestamp", m_engine.timestamp, text); }
  XString get_Token() { return read("get_Token", m_engine.token); }
  void put_Token(const XString& text) { write("put_Token", m_engine.token, text); }
  XString get_TokenSecret() { return read("get_TokenSecret", m_engine.tokenSecret); }
  void put_TokenSecret(const XString& text) { write("put_TokenSecret", m_engine.tokenSecret, text); }
  XString get_Realm() const;
  void put_Realm(const XString& realm);

  XString get_AuthorizationHeader() {
    return read("get_AuthorizationHeader", m_engine.result.authorizationHeader);
  }
  XString get_BaseString() { return read("get_BaseString", m_engine.result.baseString); }
  XString get_EncodedSignature() { return read("get_EncodedSignature", m_engine.result.encodedSignature); }
  XString get_GeneratedUrl() { return read("get_GeneratedUrl", m_engine.result.generatedUrl); }
  XString get_HmacKey() { return read("get_HmacKey", m_engine.result.hmacKey); }
  XString get_QueryString() { return read("get_QueryString", m_engine.result.normalizedParams); }
  XString get_Signature() { return read("get_Signature", m_engine.result.signature); }

  bool AddParam(const XString& name, const XString& value);
  bool RemoveParam(const XString& name);
  bool GenNonce(int numBytes);
  bool GenTimestamp();
  bool Generate();
  bool SetRsaKey(const ClsPrivateKey& key);
  // What a failed SetRsaKey leaves, and a refused one too: no RSA key.
  void dropRsaKey();

  // For a client that signs its requests with this object. It holds the object's lock meanwhile.
  OAuth1Params& engine() { return m_engine; }
  void clearParams() { m_engine.params.clear(); }
  void addParam(std::string_view name, std::string_view value);

  // A new nonce of the length of the last one.
  [[nodiscard]] bool regenerateNonce(LogBase& log);

private:
  XString read(std::string_view accessor, const XString& field);
  void write(std::string_view accessor, XString& field, std::string_view text);
  bool removeParam(std::string_view name);

  OAuth1Params m_engine;
};

}  // namespace quorvan
