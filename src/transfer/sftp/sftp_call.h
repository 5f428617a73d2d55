// What the files of ClsSFtp share.
#pragma once

#include "runtime/method_frame.h"
#include "transfer/sftp/cls_sftp.h"

namespace quorvan {

// The SFTP session of one connection.
struct ClsSFtp::Session {
  std::unique_ptr<SftpChannel> channel;
  std::vector<std::pair<std::string, std::string>> extensions;
  bool initialized = false;
  bool noAttrFetch = false;  // the server answers a download's FSTAT wrongly: read to the end instead
  bool cozServer = false;    // the mainframe server of Co:Z, by its extension or by the options of a path
};

// The frame of a method that talks to the server.
class ClsSFtp::Call : public MethodFrame {
public:
  Call(ClsSFtp& sftp, std::string_view method, ProgressEvent* events)
      : MethodFrame{sftp, method, events}, sp{monitor()}, m_sftp{sftp} {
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

}  // namespace quorvan
