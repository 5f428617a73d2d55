#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

class LogBase;

// The S/KEY password of RFC 2289, as four groups of hex digits with a blank after each. An algorithm that
// names neither MD5 nor MD4 is SHA-1. The sequence number comes from the server, and must be 0 to 9999.
std::optional<std::string> computeOtp(std::string_view passPhrase, std::string_view seed, int sequenceNumber,
                                      std::string_view algorithm, LogBase& log);

}  // namespace quorvan
