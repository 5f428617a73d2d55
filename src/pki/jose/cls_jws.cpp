// The payload, headers and keys of a Jws. Signing and validating are in cls_jws_signatures.cpp.
#include "pki/jose/cls_jws.h"

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/utf8.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "runtime/method_frame.h"

namespace quorvan {

using namespace jose;

namespace {

// Null has two meanings here: the index was refused by checkIndex, or its slot holds no header.
// The index is checked before the slot is looked up.
Ref<ClsJsonObject> copyOfHeader(const Slots<Header>& headers, uint32_t index, LogBase& log) {
  const Header* const header = checkIndex(index, log) ? headers.at(index) : nullptr;
  return header ? header->toJsonObject(log) : nullptr;
}

}  // namespace

int ClsJws::get_NumSignatures() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_content.signatureCount());
}

bool ClsJws::SetPayload(const XString& text, std::string_view charset, bool includeBom) {
  MethodFrame call{*this, "SetPayload"};
  return setPayload(text, charset, includeBom, call.log());
}

bool ClsJws::SetPayloadSb(const ClsStringBuilder& text, std::string_view charset, bool includeBom) {
  MethodFrame call{*this, "SetPayloadSb"};
  return setPayload(text.view(), charset, includeBom, call.log());
}

bool ClsJws::SetPayloadBd(ClsBinData& bytes) {
  MethodFrame call{*this, "SetPayloadBd"};
  m_content.payload = bytes.data();
  return true;
}

// The old payload is replaced only once the conversion has succeeded, so a failure leaves it as it
// was. The bytes stored are the ones that get signed, so charset and includeBom both affect the
// signature.
bool ClsJws::setPayload(const XString& text, std::string_view charset, bool includeBom, LogBase& log) {
  std::optional<DataBuffer> bytes = textInCharset(text, charset, includeBom, log);
  if (bytes) m_content.payload = std::move(*bytes);
  return bytes.has_value();
}

// The payload is kept as bytes without its charset, so the caller has to name the charset to read
// them in.
std::optional<XString> ClsJws::GetPayload(std::string_view charset) {
  MethodFrame call{*this, "GetPayload"};
  return call.finish(textFromCharset(m_content.payload, charset, call.log()));
}

bool ClsJws::GetPayloadSb(std::string_view charset, ClsStringBuilder& out) {
  MethodFrame call{*this, "GetPayloadSb"};
  const std::optional<XString> text = textFromCharset(m_content.payload, charset, call.log());
  // Adds to the builder's text and does not replace it; after a failed conversion nothing is
  // added.
  if (text) out.append(*text);
  return call.finish(text.has_value());
}

bool ClsJws::GetPayloadBd(ClsBinData& out) {
  MethodFrame call{*this, "GetPayloadBd"};
  out.data().append(m_content.payload);
  return true;
}

// The result of set is the only one returned, so it answers for the conversion of the header as
// well as for the index.
bool ClsJws::SetProtectedHeader(uint32_t index, const ClsJsonObject& header) {
  MethodFrame call{*this, "SetProtectedHeader"};
  return m_content.protectedHeaders.set(index, Header::of(header, call.log()), call.log());
}

bool ClsJws::SetUnprotectedHeader(uint32_t index, const ClsJsonObject& header) {
  MethodFrame call{*this, "SetUnprotectedHeader"};
  return m_content.unprotectedHeaders.set(index, Header::of(header, call.log()), call.log());
}

Ref<ClsJsonObject> ClsJws::GetProtectedHeader(uint32_t index) {
  MethodFrame call{*this, "GetProtectedHeader"};
  return copyOfHeader(m_content.protectedHeaders, index, call.log());
}

Ref<ClsJsonObject> ClsJws::GetUnprotectedHeader(uint32_t index) {
  MethodFrame call{*this, "GetUnprotectedHeader"};
  return copyOfHeader(m_content.unprotectedHeaders, index, call.log());
}

// MAC, private and public keys have separate slots, so one index can hold all three. The alg
// decides which is read: for HS256 the MAC key, for RS256 the private key to sign and the public
// key to validate.
bool ClsJws::SetMacKey(uint32_t index, std::string_view key, std::string_view encoding) {
  MethodFrame call{*this, "SetMacKey"};
  return call.finish(m_macKeys.set(index, decodeSecret(key, encoding, call.log()), call.log()));
}

bool ClsJws::SetMacKeyBd(uint32_t index, ClsBinData& key) {
  MethodFrame call{*this, "SetMacKeyBd"};
  return call.finish(m_macKeys.set(index, secretCopy(key.data()), call.log()));
}

bool ClsJws::SetPrivateKey(uint32_t index, const ClsPrivateKey& key) {
  MethodFrame call{*this, "SetPrivateKey"};
  return call.finish(m_privateKeys.set(index, key.copyKey(call.log()), call.log()));
}

bool ClsJws::SetPublicKey(uint32_t index, const ClsPublicKey& key) {
  MethodFrame call{*this, "SetPublicKey"};
  return call.finish(m_publicKeys.set(index, key.copyKey(call.log()), call.log()));
}

bool ClsJws::LoadJws(std::string_view text) {
  MethodFrame call{*this, "Load"};
  return call.finish(loadSb(text, call.log()));
}

bool ClsJws::LoadJwsSb(ClsStringBuilder& text) {
  MethodFrame call{*this, "LoadSb"};
  // Surrounding whitespace is removed from the caller's own builder, so " abc " is left there as
  // "abc". The new string is built before the assignment replaces the text that `core` points
  // into, and the view is taken afresh below.
  if (const std::string_view core = trimmed(text.view()); core.size() != text.view().size())
    text.text() = XString{core};
  return call.finish(loadSb(text.view(), call.log()));
}

// The key slots are left alone, so keys may be set before or after a load and serve for several
// loads.
void ClsJws::unload() {
  m_content = {};
  m_loaded = {};
}

bool ClsJws::loadSb(std::string_view text, LogBase& log) {
  // Runs before the parse, so after a failed load the object holds neither the earlier JWS nor
  // part of the new one.
  unload();
  // The byte-order mark of a file that held the JWS is no part of it.
  std::optional<LoadedJws> jws = parseJws(withoutUtf8Bom(text), log);
  if (!jws) return false;

  // Both halves must come from the same parse. m_content gives the decoded payload and the
  // headers, while m_loaded keeps the encoded text and signature values that validateSignature
  // works on.
  m_content = std::move(jws->content);
  m_loaded = std::move(jws->signatures);
  return true;
}

}  // namespace quorvan
