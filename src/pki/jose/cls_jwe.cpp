// The headers and keys of a Jwe. Encrypting and decrypting are in cls_jwe_encryption.cpp.
#include "pki/jose/cls_jwe.h"

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "docmodel/json/cls_json_object.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "runtime/method_frame.h"

namespace quorvan {

using namespace jose;

namespace {

template <class Field, class Value>
bool assignIfPresent(Field& field, std::optional<Value> value) {
  if (value) field = std::move(*value);
  return value.has_value();
}

}  // namespace

int ClsJwe::get_NumRecipients() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_loaded ? m_loaded->encryptedKeys.size() : m_keys.recipientCount());
}

bool ClsJwe::SetProtectedHeader(const ClsJsonObject& header) {
  MethodFrame call{*this, "SetProtectedHeader"};
  return assignIfPresent(m_headers.sharedProtected, Header::of(header, call.log()));
}

bool ClsJwe::SetUnprotectedHeader(const ClsJsonObject& header) {
  MethodFrame call{*this, "SetUnprotectedHeader"};
  return assignIfPresent(m_headers.sharedUnprotected, Header::of(header, call.log()));
}

bool ClsJwe::SetRecipientHeader(uint32_t index, const ClsJsonObject& header) {
  MethodFrame call{*this, "SetRecipientHeader"};
  return m_headers.recipients.set(index, Header::of(header, call.log()), call.log());
}

bool ClsJwe::SetAad(const XString& text, std::string_view charset) {
  MethodFrame call{*this, "SetAad"};
  return assignIfPresent(m_headers.aad, textInCharset(text, charset, false, call.log()));
}

bool ClsJwe::SetAadBd(ClsBinData& bytes) {
  MethodFrame call{*this, "SetAadBd"};
  m_headers.aad = bytes.data();
  return true;
}

bool ClsJwe::SetPublicKey(uint32_t index, const ClsPublicKey& key) {
  MethodFrame call{*this, "SetPublicKey"};
  return call.finish(m_keys.publicKeys.set(index, key.copyKey(call.log()), call.log()));
}

bool ClsJwe::SetPrivateKey(uint32_t index, const ClsPrivateKey& key) {
  MethodFrame call{*this, "SetPrivateKey"};
  return call.finish(m_keys.privateKeys.set(index, key.copyKey(call.log()), call.log()));
}

bool ClsJwe::SetWrappingKey(uint32_t index, std::string_view key, std::string_view encoding) {
  MethodFrame call{*this, "SetWrappingKey"};
  return m_keys.wrappingKeys.set(index, decodeSecret(key, encoding, call.log()), call.log());
}

bool ClsJwe::SetPassword(uint32_t index, std::string_view password) {
  MethodFrame call{*this, "SetPassword"};
  return m_keys.passwords.set(index, secretCopy(asBytes(password)), call.log());
}

bool ClsJwe::LoadJwe(std::string_view text) {
  MethodFrame call{*this, "LoadJwe"};
  return loadJwe(text, call.log());
}

bool ClsJwe::LoadJweSb(const ClsStringBuilder& text) {
  MethodFrame call{*this, "LoadJweSb"};
  return loadJwe(text.view(), call.log());
}

void ClsJwe::unload() {
  const CritSecExitor lock{*this};
  m_headers = {};
  m_loaded.reset();
}

bool ClsJwe::loadJwe(std::string_view text, LogBase& log) {
  unload();
  std::optional<JweMessage> jwe = JweMessage::parse(text, log);
  if (!jwe) return false;

  m_headers = std::move(jwe->headers);
  m_loaded = std::move(jwe->body);
  return true;
}

int ClsJwe::FindRecipient(std::string_view path, std::string_view value, bool caseSensitive) {
  MethodFrame call{*this, "FindRecipient"};
  const auto matches = [&](const Header* header) {
    const Ref<ClsJsonObject> json = header ? header->toJsonObject(call.log()) : nullptr;
    const std::optional<std::string> found = json ? json->sbOfPathUtf8(path) : std::nullopt;
    return found && equalsText(*found, value, caseRule(caseSensitive));
  };

  int found = -1;
  for (uint32_t index = 0; found < 0 && index < m_headers.recipients.length(); ++index) {
    if (matches(m_headers.recipients.at(index))) found = static_cast<int>(index);
  }
  call.log().logDataLong("retval", found);
  return found;
}

}  // namespace quorvan
