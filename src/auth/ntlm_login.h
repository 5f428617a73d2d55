#pragma once

#include "auth/credentials.h"
#include "auth/ntlm_engine.h"

namespace quorvan {

// The client of a protocol's NTLM login: `genType1(log)`, then `genType3(type2, log)`. It speaks the
// NTLMv2 unless `DefaultNtlmVersion` is 1, and names this computer as the workstation.
std::optional<NtlmEngine> makeNtlmClient(const Credentials& credentials, LogBase& log);

// The same in one call and in Base64: the first message when `type2` is empty, or else the answer to it.
std::optional<std::string> ntlmLoginMessage(const Credentials& credentials, std::string_view type2,
                                            LogBase& log);

}  // namespace quorvan
