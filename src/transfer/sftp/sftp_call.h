// What the files of ClsSFtp share.
#pragma once

#include "runtime/method_frame.h"
#include "transfer/sftp/cls_sftp.h"
#include "transfer/sftp/sftp_transfer.h"

namespace quorvan {

// The SFTP session of one connection.
struct ClsSFtp::Session {
  std::unique_ptr<SftpChannel> channel;
  std::vector<std::pair<std::string, std::string>> extensions;
  bool initialized = false;
  bool noAttrFetch = false;  // the server answers a download's FSTAT wrongly: read to the end instead
  bool cozServer = false;    // the mainframe server of Co:Z, by its extension or by the options of a path
  // What the server refused in a local file's attribute block, where it names nothing that it can set.
  uint32_t refusedLocalAttrs = 0;
};

// What a request that carries a local file's attribute block sent, and how it ended.
struct ClsSFtp::LocalAttrsSent {
  bool done = false;
  uint32_t flags = 0;               // the attribute flags of the block
  std::optional<uint32_t> refusal;  // the server's status when it answered with a failure
};

// The code of a STATUS reply that reports a failure; nothing for any other reply.
inline std::optional<uint32_t> refusalOf(const SftpReply& reply) {
  uint32_t code = 0;
  std::string message;
  if (!reply.is(SftpPacket::Status) || !parseStatus(reply.body, code, message) || code == 0)
    return std::nullopt;
  return code;
}

// The frame of a method that talks to the server. `LastStatusCode` and `LastStatusMessage` are this call's:
// 0 and empty until a status reply of its own is read, so that a call answered by a handle, a name,
// attributes or data, and one that got no reply at all, do not show the status of an earlier call.
class ClsSFtp::Call : public MethodFrame {
public:
  Call(ClsSFtp& sftp, std::string_view method, ProgressEvent* events)
      : MethodFrame{sftp, method, events}, sp{monitor()}, m_sftp{sftp} {
    sftp.callStarts();
    if (const auto transport = sftp.getSshTransport())
      log().logData("SshVersion", transport->serverVersion());
    log().logDataLong("SftpVersion", sftp.m_protocolVersion);
  }

  // Sets `transport`, or says why there is none.
  [[nodiscard]] bool checkConnected() {
    if (!transport) transport = m_sftp.checkConnected(log());
    return static_cast<bool>(transport);
  }

  // A connection with an initialized session, in the order of the three checks.
  [[nodiscard]] bool checkReady() {
    if (!checkConnected()) return false;
    const Session* session = m_sftp.m_session.get();
    if (!session || !session->channel || !session->channel->isOpen()) {
      return log().fail("Must first have an open SFTP channel (by calling InitializeSftp).");
    }
    if (!session->initialized) {
      log().logError("The InitializeSftp method must first be called successfully.");
      return log().fail("If InitializeSftp was called, make sure it returns a success status.");
    }
    return true;
  }

  // The session's channel, or null with the reason logged once the session has been released (by an abort or
  // a lost connection, also in an earlier step of the same call): nothing is sent on a session after that.
  SftpChannel* channel() {
    if (const Session* session = m_sftp.m_session.get(); session && session->channel)
      return session->channel.get();
    log().logError("The SFTP session has ended: connect and initialize again.");
    return nullptr;
  }

  SocketParams sp;
  Ref<SshTransport> transport;

private:
  ClsSFtp& m_sftp;
};

// A server that names nothing that it can set may refuse a whole block for the creation time, which a POSIX
// file system keeps no room for: gesftpserver at version 4, which has no list to name it in. The block goes
// once more without it, and once that is taken the session leaves it out from then on.
// When the second is refused too, the caller's status is that refusal, which answers what the call asked in
// the end (the first was answered by leaving the creation time out); the log names both.
template <class Send>
bool ClsSFtp::sendLocalAttrs(Call& call, Send&& send) {
  const LocalAttrsSent first = send(0U);
  if (first.done || !mayResendWithoutCreateTime(call.log(), first)) return first.done;
  const LocalAttrsSent second = send(sftpAttr::createTime);
  if (second.done && m_session) m_session->refusedLocalAttrs |= sftpAttr::createTime;
  if (second.refusal) {
    call.log().logError("The server refused the local file's attributes with the creation time (" +
                        fxStatusName(*first.refusal) + ") and without it (" + fxStatusName(*second.refusal) +
                        ").");
  }
  return second.done;
}

}  // namespace quorvan
