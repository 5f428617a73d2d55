#pragma once

#include <array>

#include "core/data_buffer.h"

// The three messages of NTLM on the wire (MS-NLMP, section 2.2.1). Names are UTF-8 here; the flags of a
// message decide how they travel.
namespace quorvan::ntlm {

using Challenge = std::array<uint8_t, 8>;

// NEGOTIATE
struct Type1 {
  uint32_t flags = 0;
  std::string domain;
  std::string workstation;
};

// CHALLENGE
struct Type2 {
  uint32_t flags = 0;
  std::string targetName;
  Challenge serverChallenge{};
  DataBuffer targetInfo;
};

// What the target information says of the server.
struct ServerNames {
  std::string netBiosComputer;
  std::string netBiosDomain;
  std::string dnsComputer;
  std::string dnsDomain;
};

struct Responses {
  DataBuffer lm;
  DataBuffer nt;
};

// AUTHENTICATE
struct Type3 {
  uint32_t flags = 0;
  std::string domain;
  std::string userName;
  std::string workstation;
  Responses responses;
};

// These fail for a field of more than 65,535 bytes.
std::optional<DataBuffer> encodeType1(const Type1& message, LogBase& log);
std::optional<DataBuffer> encodeType2(const Type2& message, LogBase& log);
std::optional<DataBuffer> encodeType3(const Type3& message, int oemCodePage, LogBase& log);

std::optional<Type1> decodeType1(ByteView bytes, LogBase& log);
std::optional<Type2> decodeType2(ByteView bytes, LogBase& log);
std::optional<Type3> decodeType3(ByteView bytes, int oemCodePage, LogBase& log);

// Empty when there are no names.
std::optional<DataBuffer> encodeTargetInfo(const ServerNames& names, LogBase& log);

// Takes the names that come before the end of the list, or before a break in it.
ServerNames decodeTargetInfo(ByteView targetInfo);

}  // namespace quorvan::ntlm
