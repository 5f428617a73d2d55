#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/ssh/messages.h"

namespace quorvan {

class SocketParams;
class TlsEndpoint;

// What the server says first: any lines, then its identification (RFC 4253, section 4.2), without the line
// break. That of an FTP server fails with a hint. Both the lines and their number are bounded.
std::optional<std::string> readServerIdentification(TlsEndpoint& endpoint, uint32_t timeoutMs,
                                                    SocketParams& sp, LogBase& log);

// USERAUTH_FAILURE (RFC 4252, section 5.1).
struct SshAuthFailureReply {
  std::string methods;  // separated by commas
  bool isPartialSuccess = false;

  static std::optional<SshAuthFailureReply> parse(ByteView payload);
  bool allows(std::string_view method) const;
};

// EXT_INFO (RFC 8308, section 2.3). Of its extensions only "server-sig-algs" is used: the signature
// algorithms that the server takes in a login with a key.
struct SshExtInfo {
  std::optional<std::string> serverSigAlgs;  // separated by commas

  static std::optional<SshExtInfo> parse(ByteView payload);
};

// USERAUTH_INFO_REQUEST (RFC 4256, section 3.2). The texts point into the payload.
struct SshInfoRequest {
  struct Prompt {
    std::string_view text;
    bool echo;
  };

  std::string_view name;
  std::string_view instruction;
  std::vector<Prompt> prompts;

  static std::optional<SshInfoRequest> parse(ByteView payload, LogBase& log);

  bool asksForPasswordChange() const;

  // The form that `StartKeyboardAuth` gives.
  std::string toXml() const;
};

// Whether a prompt wants the new password of a change, and not the old one.
bool asksForNewPassword(std::string_view prompt);

}  // namespace quorvan
