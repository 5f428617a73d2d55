// Requests and their replies: paths and handles on the wire, and STATUS replies.
#include "core/ascii.h"
#include "core/hex.h"
#include "transfer/sftp/sftp_call.h"
#include "transfer/sftp/sftp_transfer.h"

namespace quorvan {
namespace {

// What an idle time-out of 0 stands for.
constexpr uint32_t longestWaitMs = 21'600'000;

}  // namespace

uint32_t ClsSFtp::timeoutMs() const {
  const int idle = get_IdleTimeoutMs();
  return idle > 0 ? static_cast<uint32_t>(idle) : longestWaitMs;
}

void ClsSFtp::packPath(ByteWriter& out, std::string_view path, LogBase& log) const {
  const std::string charset = locked(m_filenameCharset);
  if (charset.empty() || equalsIgnoreCase(charset, "utf-8")) {
    out.prefixed32(asBytes(path));
    return;
  }
  out.prefixed32(stringToCharsetBytesLenient(charset, path, log));
}

bool ClsSFtp::packPathOrHandle(ByteWriter& out, std::string_view pathOrHandle, bool isHandle,
                               LogBase& log) const {
  if (!isHandle) {
    packPath(out, pathOrHandle, log);
    return true;
  }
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

std::optional<SftpReply> ClsSFtp::exchange(Call& call, SftpPacket type, ByteView body,
                                           std::string_view request) {
  std::optional<SftpReply> reply = call.channel().exchange(type, body, timeoutMs(), call.sp, call.log());
  if (!reply) failedReply(call, request);
  return reply;
}

void ClsSFtp::failedReply(Call& call, std::string_view request) {
  call.log().logError(std::string{"Failed to receive response to "} + std::string{request});
  // An abort may leave a request half sent, and anything but a time-out has broken the stream.
  if (call.sp.aborted || call.monitor()->isAborted(call.log())) {
    call.log().logInfo("The application must reconnect and re-authenticate after aborting.");
    dropConnection();
  } else if (call.sp.hasNonTimeoutError()) {
    call.log().logError("disconnecting...");
    handleLostConnection(call.log());
    if (getSshTransport()) dropConnection();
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
  const std::optional<SftpReply> reply = exchange(call, type, body, request);
  return reply && statusOf(call, *reply, request, quiet);
}

}  // namespace quorvan
