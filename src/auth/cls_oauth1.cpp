#include "auth/cls_oauth1.h"

#include "pki/keys/cls_private_key.h"
#include "runtime/method_frame.h"

namespace quorvan {

ClsOAuth1::ClsOAuth1() {
  m_engine.httpMethod = "GET";
  m_engine.version = "1.0";
  m_engine.signatureMethod = "HMAC-SHA1";
}

XString ClsOAuth1::get_Realm() const {
  CritSecExitor lock{*this};
  return m_engine.realm;
}

void ClsOAuth1::put_Realm(const XString& realm) {
  CritSecExitor lock{*this};
  m_engine.realm = realm;
}

bool ClsOAuth1::AddParam(const XString& name, const XString& value) {
  LightFrame call{*this, "AddParam"};
  addParam(name, value);
  return true;
}

bool ClsOAuth1::RemoveParam(const XString& name) {
  LightFrame call{*this, "RemoveParam"};
  if (!removeParam(name)) return call.fail("There is no parameter of that name.");
  return true;
}

bool ClsOAuth1::GenNonce(int numBytes) {
  LightFrame call{*this, "GenNonce"};
  return call.finish(m_engine.genNonce(numBytes, call.log()));
}

bool ClsOAuth1::GenTimestamp() {
  LightFrame call{*this, "GenTimestamp"};
  m_engine.genTimestamp();
  return true;
}

bool ClsOAuth1::Generate() {
  MethodFrame call{*this, "Generate"};
  return call.finish(m_engine.oauth1_generate(call.log()));
}

void ClsOAuth1::dropRsaKey() {
  const CritSecExitor lock{*this};
  m_engine.rsaKey.secureClear();
}

bool ClsOAuth1::SetRsaKey(const ClsPrivateKey& key) {
  MethodFrame call{*this, "SetRsaKey"};
  dropRsaKey();

  auto der = key.key().toPrivKeyDer(PrivateKeyForm::Pkcs8, call.log());
  if (der) m_engine.rsaKey = std::move(*der);
  return call.finish(der.has_value());
}

void ClsOAuth1::addParam(std::string_view name, std::string_view value) {
  removeParam(name);
  m_engine.addParam(name, value);
}

bool ClsOAuth1::regenerateNonce(LogBase& log) {
  constexpr int defaultBytes = 32;
  const auto lastBytes = static_cast<int>(m_engine.nonce.getSizeUtf8() / 2);
  return m_engine.genNonce(lastBytes > 0 ? lastBytes : defaultBytes, log);
}

XString ClsOAuth1::read(std::string_view accessor, const XString& field) {
  LightFrame call{*this, accessor};
  return field;
}

void ClsOAuth1::write(std::string_view accessor, XString& field, std::string_view text) {
  LightFrame call{*this, accessor};
  field.setVerbatim(text);
}

bool ClsOAuth1::removeParam(std::string_view name) {
  return std::erase_if(m_engine.params, [&](const StringPair& pair) { return pair.key == name; }) > 0;
}

}  // namespace quorvan
