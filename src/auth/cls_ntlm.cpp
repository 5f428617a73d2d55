#include "auth/cls_ntlm.h"

#include "auth/ntlm_responses.h"
#include "auth/ntlm_xml.h"
#include "crypto/cipher/block_cipher.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

template <class Message>
std::optional<XString> asXml(const std::optional<Message>& message) {
  if (!message) return std::nullopt;
  return ntlm::toXml(*message);
}

}  // namespace

XString ClsNtlm::get_ClientChallenge() const {
  CritSecExitor lock{*this};
  return encodedChallenge(m_engine.clientChallenge);
}

void ClsNtlm::put_ClientChallenge(const XString& encoded) {
  CritSecExitor lock{*this};
  m_engine.clientChallenge = decodedChallenge(encoded);
  m_engine.clientTimestamp.reset();
}

XString ClsNtlm::get_ServerChallenge() const {
  CritSecExitor lock{*this};
  return encodedChallenge(m_engine.serverChallenge);
}

void ClsNtlm::put_ServerChallenge(const XString& encoded) {
  CritSecExitor lock{*this};
  m_engine.serverChallenge = decodedChallenge(encoded);
}

XString ClsNtlm::get_EncodingMode() const {
  CritSecExitor lock{*this};
  return m_encoding.getEncodingModeStr();
}

void ClsNtlm::put_EncodingMode(const XString& name) {
  CritSecExitor lock{*this};
  m_encoding.setEncodingMode(name);
}

XString ClsNtlm::get_Flags() const {
  CritSecExitor lock{*this};
  return ntlm::flagsToLetters(m_engine.flags);
}

void ClsNtlm::put_Flags(const XString& letters) {
  CritSecExitor lock{*this};
  m_engine.flags = ntlm::flagsFromLetters(letters);
}

int ClsNtlm::get_NtlmVersion() const {
  CritSecExitor lock{*this};
  return m_engine.version;
}

void ClsNtlm::put_NtlmVersion(int version) {
  CritSecExitor lock{*this};
  m_engine.version = version == 1 ? 1 : 2;
}

int ClsNtlm::get_OemCodePage() const {
  CritSecExitor lock{*this};
  return m_engine.oemCodePage;
}

void ClsNtlm::put_OemCodePage(int codePage) {
  CritSecExitor lock{*this};
  m_engine.oemCodePage = codePage;
}

XString ClsNtlm::get_Password() const {
  CritSecExitor lock{*this};
  LogNull log;
  return m_engine.password.getSecStringX(log).value_or(XString{});
}

void ClsNtlm::put_Password(const XString& password) {
  CritSecExitor lock{*this};
  LogNull log;
  if (!m_engine.password.setSecString(password, log)) m_engine.password.secureClear();
}

std::optional<XString> ClsNtlm::GenType1() {
  MethodFrame call{*this, "GenType1"};
  const std::optional<XString> message = encoded(m_engine.genType1(call.log()));
  if (message) call.log().logData("msg", *message);
  return call.finish(message);
}

std::optional<XString> ClsNtlm::GenType2(const XString& type1Msg) {
  MethodFrame call{*this, "GenType2"};
  return call.finish(encoded(m_engine.genType2(decoded(type1Msg), call.log())));
}

std::optional<XString> ClsNtlm::GenType3(const XString& type2Msg) {
  MethodFrame call{*this, "GenType3"};
  return call.finish(encoded(m_engine.genType3(decoded(type2Msg), call.log())));
}

std::optional<XString> ClsNtlm::ParseType1(const XString& type1Msg) {
  MethodFrame call{*this, "ParseType1"};
  return call.finish(asXml(ntlm::decodeType1(decoded(type1Msg), call.log())));
}

std::optional<XString> ClsNtlm::ParseType2(const XString& type2Msg) {
  MethodFrame call{*this, "ParseType2"};
  return call.finish(asXml(ntlm::decodeType2(decoded(type2Msg), call.log())));
}

std::optional<XString> ClsNtlm::ParseType3(const XString& type3Msg) {
  MethodFrame call{*this, "ParseType3"};
  return call.finish(asXml(ntlm::decodeType3(decoded(type3Msg), m_engine.oemCodePage, call.log())));
}

bool ClsNtlm::LoadType3(const XString& type3Msg) {
  MethodFrame call{*this, "LoadType3"};
  return call.finish(m_engine.loadType3(decoded(type3Msg), call.log()));
}

bool ClsNtlm::CompareType3(const XString& msg1, const XString& msg2) {
  MethodFrame call{*this, "CompareType3"};
  const auto extract = [&](std::string_view message, std::string_view contextName) {
    const LogContextExitor context{call.log(), contextName};
    return ntlm::decodeType3(decoded(message), m_engine.oemCodePage, call.log());
  };
  const auto first = extract(msg1, "extractType3Hashes_1");
  const auto second = extract(msg2, "extractType3Hashes_2");
  if (!first || !second) return call.fail("Failed to extract LM and NT responses.");

  if (!ntlm::areEqual(first->responses, second->responses)) {
    call.log().logError("LM and/or NT responses do not match.");
    return call.verdict(false);
  }
  call.log().logInfo("LM and NT responses match.");
  return call.finish(true);
}

bool ClsNtlm::SetFlag(const XString& flagLetter, bool onOrOff) {
  LightFrame call{*this, "SetFlag"};
  const uint32_t flag = ntlm::flagsFromLetters(flagLetter.view().substr(0, 1));
  m_engine.flags = ntlm::withFlag(m_engine.flags, flag, onOrOff);
  return true;
}

// Text that cannot be decoded gives no bytes, which no message's reader accepts.
DataBuffer ClsNtlm::decoded(std::string_view text) {
  LogNull log;
  return m_encoding.decode(text, log).value_or(DataBuffer{});
}

std::optional<XString> ClsNtlm::encoded(const std::optional<DataBuffer>& message) const {
  if (!message) return std::nullopt;
  return m_encoding.encode(*message);
}

// Text that holds no bytes must not turn into a challenge of zeros.
std::optional<ntlm::Challenge> ClsNtlm::decodedChallenge(std::string_view text) {
  const DataBuffer bytes = decoded(text);
  if (text.empty() || bytes.empty()) return std::nullopt;
  return zeroExtended<sizeof(ntlm::Challenge)>(bytes);
}

XString ClsNtlm::encodedChallenge(const std::optional<ntlm::Challenge>& challenge) const {
  return challenge ? m_encoding.encode(*challenge) : std::string{};
}

}  // namespace quorvan
