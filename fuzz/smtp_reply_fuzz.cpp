// An SMTP server's side of a whole session, fed to the client as it greets, logs in, sends a message to
// three recipients, and sends a raw command.
#include <cstdlib>

#include "core/log_base.h"
#include "mail/smtppop/cls_mailman.h"
#include "mail/smtppop/smtp_conn.h"
#include "net/connection/socket2.h"
#include "net/socket/socket_params.h"
#include "replay_stream.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the settings and the piece size; the server's replies start at the
  // third.
  const ByteView input{data + 2, size - 2};
  LogNull log;

  const auto settings = makeRef<ClsMailMan>();
  SmtpConnImpl smtp;
  smtp.readTimeoutMs = 1;
  // Replayed bytes cannot complete a TLS handshake, so the session stays in plain text.
  smtp.startTlsIfPossible = false;
  smtp.userName = "ann";
  smtp.password.setFromUtf8("secret");
  // The low two bits pick the method and the next three are flags: 0x15 gives CRAM-MD5, allOrNone
  // and pipelining, without dsnNotify.
  smtp.authMethod = (data[0] & 3) == 0   ? "LOGIN"
                    : (data[0] & 3) == 1 ? "CRAM-MD5"
                    : (data[0] & 3) == 2 ? "PLAIN"
                                         : "";
  smtp.allOrNone = data[0] & 4;
  smtp.dsnNotify = data[0] & 8 ? "SUCCESS" : "";
  // Replies arrive in pieces of 1 to 256 bytes, so a reply line may be split anywhere.
  const auto socket = makeRef<Socket2>(makeRef<ReplayStream>(input, 1 + data[1]));
  SocketParams sp{nullptr};
  if (!smtp.smtpConnectOn(socket, *settings, sp, log) || !smtp.smtpAuthenticate(*settings, sp, log)) return 0;
  SmtpEnvelope envelope;
  envelope.reversePath = "ann@example.com";
  envelope.recipients = {"bob@example.org", "carl@example.org", "dora@example.org"};
  envelope.pipelining = data[0] & 16;
  SmtpOutcome outcome;
  // One line begins with a dot and another is only a dot, which SMTP would take as the end of the
  // message unless the sender doubles it.
  const std::string_view mime = ".first\r\nbody\r\n.\r\n";
  const bool sent = smtp.sendSmtpEmail(envelope, asBytes(mime), outcome, sp, log);
  if (sent && outcome.accepted.empty()) std::abort();
  // A recipient may be counted as accepted or refused, but not as both, so the sum stays within
  // three.
  if (outcome.accepted.size() + outcome.refused.size() > envelope.recipients.size()) std::abort();
  std::string reply;
  (void)smtp.smtpRawCommand(asBytes(std::string_view{"VRFY ann"}), reply, sp, log);
  return 0;
}
