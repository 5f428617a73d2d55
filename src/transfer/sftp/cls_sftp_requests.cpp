// Requests and their replies: paths and handles on the wire, and STATUS replies.
#include "core/ascii.h"
#include "core/hex.h"
#include "transfer/sftp/sftp_call.h"
#include "transfer/sftp/sftp_transfer.h"

namespace quorvan {
namespace {

// What an idle time-out of 0 stands for.
constexpr uint32_t longestWaitMs = 21'600'000;

// How the log tells that a request got no reply, where it is not "Failed to receive response to" its name.
constexpr std::pair<std::string_view, std::string_view> unreadableReplies[] = {
    {"FXP_READDIR", "Failed to read response to READDIR"},
    {"RealPath", "Failed to read response to RealPath"},
    {"FXP_READLINK", "Failed to read response"},
};

}  // namespace

uint32_t ClsSFtp::timeoutMs() const {
  const int idle = get_IdleTimeoutMs();
  return idle > 0 ? static_cast<uint32_t>(idle) : longestWaitMs;
}

bool ClsSFtp::packPath(ByteWriter& out, std::string_view path, LogBase& log) const {
  const std::string charset = locked(m_filenameCharset);
  if (charset.empty() || equalsIgnoreCase(charset, "utf-8")) {
    out.prefixed32(asBytes(path));
    return true;
  }
  // A path that the charset cannot carry would name another file on the server.
  const std::optional<DataBuffer> bytes = stringToCharsetBytes(charset, path, log);
  if (!bytes) return log.fail("The path cannot be written in FilenameCharset.");
  out.prefixed32(*bytes);
  return true;
}

bool ClsSFtp::packPathOrHandle(ByteWriter& out, std::string_view pathOrHandle, bool isHandle,
                               LogBase& log) const {
  if (!isHandle) return packPath(out, pathOrHandle, log);
  DataBuffer handle;
  if (pathOrHandle.empty() || !hexDecodeToDb(trimmed(pathOrHandle), handle)) {
    return log.fail("The handle is not the hexadecimal text of a handle.", "handle", pathOrHandle);
  }
  out.prefixed32(handle);
  return true;
}

void ClsSFtp::noteStatus(uint32_t code, std::string_view message) {
  m_lastStatusCode = static_cast<int>(code);
  setLocked(m_lastStatusMessage, XString{message});
}

std::string ClsSFtp::unanswered(std::string_view request) {
  for (const auto& [name, line] : unreadableReplies) {
    if (name == request) return std::string{line};
  }
  return "Failed to receive response to " + std::string{request};
}

std::optional<SftpReply> ClsSFtp::exchange(Call& call, SftpPacket type, ByteView body,
                                           std::string_view request, std::string_view sent) {
  return exchangeOr(call, type, body, unanswered(request), sent);
}

std::optional<SftpReply> ClsSFtp::exchangeOr(Call& call, SftpPacket type, ByteView body,
                                             std::string_view failure, std::string_view sent) {
  SftpChannel* channel = call.channel();
  if (!channel) return std::nullopt;
  LogBase& log = call.log();
  const std::optional<uint32_t> id = channel->request(type, body, timeoutMs(), call.sp, log);
  if (id && !sent.empty()) log.logInfo(sent);
  std::optional<SftpReply> reply = id ? channel->awaitReply(*id, timeoutMs(), call.sp, log) : std::nullopt;
  if (!reply) failedReply(call, failure);
  return reply;
}

void ClsSFtp::failedReply(Call& call, std::string_view failure) {
  LogBase& log = call.log();
  // An abort may leave a request half sent, and anything but a time-out has broken the stream.
  if (call.sp.aborted || call.monitor()->isAborted(log)) {
    log.logError(failure);
    log.logInfo("The application must reconnect and re-authenticate after aborting.");
    dropConnection();
  } else if (call.sp.hasNonTimeoutError()) {
    log.logError(std::string{failure} + ", disconnecting...");
    handleLostConnection(log);
    if (getSshTransport()) dropConnection();
  } else {
    log.logError(failure);
  }
}

bool ClsSFtp::statusOf(Call& call, const SftpReply& reply, std::string_view request, bool quiet) {
  LogBase& log = call.log();
  if (!reply.is(SftpPacket::Status)) {
    return log.fail("Expected status response.", "fxpMsgType", fxpTypeName(static_cast<uint8_t>(reply.type)));
  }
  uint32_t code = 0;
  std::string message;
  if (!parseStatus(reply.body, code, message)) return log.fail("Failed to parse FXP status code.");
  noteStatus(code, message);
  if (code == 0) return true;

  if (!quiet || log.isVerbose()) {
    const LogContextExitor context{log, "StatusResponseFromServer"};
    log.logData("Request", request);
    const LogContextExitor information{log, "InformationReceivedFromServer"};
    log.logData("StatusCode", fxStatusName(code));
    log.logData("StatusMessage", message);
  }
  return false;
}

bool ClsSFtp::statusRequest(Call& call, SftpPacket type, ByteView body, std::string_view request,
                            bool quiet) {
  const std::optional<SftpReply> reply =
      exchangeOr(call, type, body, "Failed to read expected status response");
  return reply && statusOf(call, *reply, request, quiet);
}

}  // namespace quorvan
