#pragma once

#include "auth/ntlm_flags.h"
#include "auth/ntlm_messages.h"
#include "crypto/secure/secure_data.h"
#include "text/convert/code_page.h"

namespace quorvan {

// One side of an NTLM exchange: its settings, and the binary messages that follow from them.
struct NtlmEngine {
  // NTLMv2 unless 1, the weak NTLMv1, is asked for.
  int version = 2;
  int oemCodePage = codepage::kOem;
  uint32_t flags = ntlm::kDefaultFlags;

  std::string domain;
  std::string userName;
  std::string workstation;
  qvSecureString password;

  std::string targetName;
  ntlm::ServerNames serverNames;

  // Where these are absent, each message gets a random one, which is not kept.
  std::optional<ntlm::Challenge> clientChallenge;
  std::optional<ntlm::Challenge> serverChallenge;

  // The time in a loaded NTLMv2 answer. Without it, the same password would give other responses a second
  // later.
  std::optional<uint64_t> clientTimestamp;

  // The first two bring `flags` into line with the names that they send.
  std::optional<DataBuffer> genType1(LogBase& log);
  std::optional<DataBuffer> genType2(ByteView type1, LogBase& log);
  std::optional<DataBuffer> genType3(ByteView type2, LogBase& log) const;

  // Takes the flags, names and client challenge of a client's answer.
  [[nodiscard]] bool loadType3(ByteView type3, LogBase& log);

private:
  std::optional<ntlm::Responses> computeResponses(const ntlm::Type2& type2, LogBase& log) const;
};

}  // namespace quorvan
