// The message types and status codes of the SSH file transfer protocol (draft-ietf-secsh-filexfer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan {

enum class SftpPacket : uint8_t {
  Init = 1,
  Version = 2,
  Open = 3,
  Close = 4,
  Read = 5,
  Write = 6,
  Lstat = 7,
  Fstat = 8,
  Setstat = 9,
  Fsetstat = 10,
  Opendir = 11,
  Readdir = 12,
  Remove = 13,
  Mkdir = 14,
  Rmdir = 15,
  Realpath = 16,
  Stat = 17,
  Rename = 18,
  Readlink = 19,
  Symlink = 20,
  Link = 21,
  Block = 22,
  Unblock = 23,
  Status = 101,
  Handle = 102,
  Data = 103,
  Name = 104,
  Attrs = 105,
  Extended = 200,
  ExtendedReply = 201,
};

enum class SftpStatus : uint32_t {
  Ok = 0,
  Eof = 1,
  NoSuchFile = 2,
  PermissionDenied = 3,
  Failure = 4,
  BadMessage = 5,
  OpUnsupported = 8,
  NoSuchPath = 10,
};

// "SSH_FXP_DATA"; "UNKNOWN" for a type without a name.
std::string_view fxpTypeName(uint8_t type);

// "SSH_FX_NO_SUCH_FILE"; the number for a code without a name.
std::string fxStatusName(uint32_t code);

// The types that a server sends, which are the only ones that a reply may have.
constexpr bool isReplyType(uint8_t type) {
  return type == static_cast<uint8_t>(SftpPacket::Version) ||
         (type >= static_cast<uint8_t>(SftpPacket::Status) &&
          type <= static_cast<uint8_t>(SftpPacket::Attrs)) ||
         type == static_cast<uint8_t>(SftpPacket::ExtendedReply);
}

}  // namespace quorvan
