#pragma once

#include "auth/ntlm_engine.h"
#include "runtime/cls_base.h"
#include "text/codecs/cls_encode.h"

namespace quorvan {

// `Ntlm`: builds and takes apart the messages of either side. They come and go as text in `EncodingMode`.
class ClsNtlm final : public ClsBase {
public:
  template <std::string NtlmEngine::*name>
  XString getName() const {
    CritSecExitor lock{*this};
    return m_engine.*name;
  }

  template <std::string NtlmEngine::*name>
  void putName(const XString& text) {
    CritSecExitor lock{*this};
    m_engine.*name = text.getUtf8();
  }

  template <std::string ntlm::ServerNames::*name>
  XString getServerName() const {
    CritSecExitor lock{*this};
    return m_engine.serverNames.*name;
  }

  template <std::string ntlm::ServerNames::*name>
  void putServerName(const XString& text) {
    CritSecExitor lock{*this};
    m_engine.serverNames.*name = text.getUtf8();
  }

  XString get_ClientChallenge() const;
  void put_ClientChallenge(const XString& encoded);
  XString get_ServerChallenge() const;
  void put_ServerChallenge(const XString& encoded);
  XString get_EncodingMode() const;
  void put_EncodingMode(const XString& name);
  XString get_Flags() const;
  void put_Flags(const XString& letters);
  int get_NtlmVersion() const;
  void put_NtlmVersion(int version);
  int get_OemCodePage() const;
  void put_OemCodePage(int codePage);
  XString get_Password() const;
  void put_Password(const XString& password);

  std::optional<XString> GenType1();
  std::optional<XString> GenType2(const XString& type1Msg);
  std::optional<XString> GenType3(const XString& type2Msg);

  std::optional<XString> ParseType1(const XString& type1Msg);
  std::optional<XString> ParseType2(const XString& type2Msg);
  std::optional<XString> ParseType3(const XString& type3Msg);

  bool LoadType3(const XString& type3Msg);
  bool CompareType3(const XString& msg1, const XString& msg2);
  bool SetFlag(const XString& flagLetter, bool onOrOff);

private:
  DataBuffer decoded(std::string_view text);
  std::optional<XString> encoded(const std::optional<DataBuffer>& message) const;
  std::optional<ntlm::Challenge> decodedChallenge(std::string_view text);
  XString encodedChallenge(const std::optional<ntlm::Challenge>& challenge) const;

  NtlmEngine m_engine;
  _clsEncode m_encoding;
};

}  // namespace quorvan
