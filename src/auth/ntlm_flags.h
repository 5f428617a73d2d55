#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The negotiate flags of NTLM (MS-NLMP, section 2.2.2.5).
namespace quorvan::ntlm {

inline constexpr uint32_t kUnicode = 0x00000001;
inline constexpr uint32_t kOem = 0x00000002;
inline constexpr uint32_t kRequestTarget = 0x00000004;
inline constexpr uint32_t kNtlm = 0x00000200;
inline constexpr uint32_t kNtResponseOnly = 0x00000400;
inline constexpr uint32_t kDomainSupplied = 0x00001000;
inline constexpr uint32_t kWorkstationSupplied = 0x00002000;
inline constexpr uint32_t kAlwaysSign = 0x00008000;
inline constexpr uint32_t kExtendedSessionSecurity = 0x00080000;
inline constexpr uint32_t kVersion = 0x02000000;

inline constexpr uint32_t kDefaultFlags =
    kUnicode | kOem | kRequestTarget | kNtlm | kAlwaysSign | kExtendedSessionSecurity;

constexpr uint32_t withFlag(uint32_t flags, uint32_t flag, bool on) {
  return on ? flags | flag : flags & ~flag;
}

// Scripts name the flags by the letters A to X, which from I onwards are not those of MS-NLMP. Other
// characters, and bits without a letter, are ignored.
uint32_t flagsFromLetters(std::string_view letters);
std::string flagsToLetters(uint32_t flags);

}  // namespace quorvan::ntlm
