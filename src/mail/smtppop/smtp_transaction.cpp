// The SMTP connection: the mail transaction, from the envelope to the end of the message data.
#include "mail/smtppop/smtp_conn.h"
#include "mail/smtppop/smtp_conn_common.h"

#include "mime/dot_stuffer.h"

#include <array>

#include "auth/ntlm_login.h"
#include "auth/sasl.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/split.h"
#include "files/fs/file_sys.h"
#include "files/io/output.h"
#include "mime/dot_stuffer.h"
#include "mime/email2.h"
#include "mime/email_address.h"
#include "mime/mime_field.h"
#include "mime/mime_text.h"
#include "mime/nul_finder.h"
#include "net/connection/socket2.h"
#include "net/socket/cls_tls.h"
#include "net/socket/socket_params.h"
#include "net/socket/tcp_stream.h"
#include "net/ssh/transport.h"
#include "platform/clock.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/hex_escape.h"
#include "text/codecs/punycode.h"

namespace quorvan {

using smtp_conn::isStatusClass2;

namespace {

// A sender or recipient with an international domain goes out with that domain in Punycode, label by
// label; the local part stays as it is.
std::string asciiForwardPath(std::string_view path) {
  return _qvEmailAddress::asciiEnvelopeForm(path);
}

// The recipient as RCPT TO writes it: trimmed, and without the ';' that ends a group.
std::string_view forwardPath(std::string_view recipient) {
  std::string_view path = trimmed(recipient);
  if (path.ends_with(';')) path.remove_suffix(1);
  return path;
}

// NEVER, or a list of SUCCESS, FAILURE and DELAY (RFC 3461, section 4.1).
bool isNotifyValue(std::string_view value) {
  if (equalsIgnoreCase(value, "NEVER")) return true;
  const TextPieces words = split(value, ',');
  return !words.empty() && std::ranges::all_of(words, [](std::string_view word) {
    return equalsIgnoreCase(word, "SUCCESS") || equalsIgnoreCase(word, "FAILURE") ||
           equalsIgnoreCase(word, "DELAY");
  });
}

// FULL or HDRS (RFC 3461, section 4.3).
bool isRetValue(std::string_view value) {
  return equalsIgnoreCase(value, "FULL") || equalsIgnoreCase(value, "HDRS");
}

// xtext (RFC 3461, section 4): '+', '=' and every byte outside '!' to '~' as '+' and two hex digits.
std::string xtext(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c > ' ' && c < 0x7F && c != '+' && c != '=') {
      out += c;
    } else {
      appendHexEscape(out, '+', static_cast<uint8_t>(c));
    }
  }
  return out;
}

// Whether MIME bytes go into DATA as they stand only where the server offers 8BITMIME: they hold a byte above
// 0x7F, or a NUL, which 7-bit message data cannot carry either (RFC 6152, RFC 2045 section 2.7).
bool needs8bitMime(ByteView mime) {
  const std::string_view text = asText(mime);
  return leadingPlainAscii(text) != text.size();
}

std::optional<std::string> sevenBitMessage(ByteView mime, LogBase& log);

constexpr std::string_view kSignedEightBit =
    "A signature covers 8-bit bytes, which the server, offering no 8BITMIME, can only be sent in a 7-bit "
    "transfer encoding that the signature does not cover; nothing was sent.";

// The refusal of signed bytes that DATA cannot carry as they are (lines of at most 998 bytes, each ended by
// CR LF, and no NUL): a copy changed to fit would not verify.
bool refuseUnfit(std::string_view type, std::string_view reason, LogBase& log) {
  if (!type.empty()) log.logData("inPartOfType", type);
  log.logError("A signed part holds " + std::string{reason} +
               " in the bytes that were signed, which SMTP DATA cannot carry as they are; nothing was sent.");
  return false;
}

// Whether a signature in the message's own header covers its bytes as a whole (DKIM, DomainKeys).
bool signedAsAWhole(const Email2& message) {
  return message.getHeaderField("DKIM-Signature").has_value() ||
         message.getHeaderField("DomainKey-Signature").has_value();
}

// The part of 8-bit MIME bytes whose signature a 7-bit writing of them would break, after a log line that
// refuses them: a signed part, or the whole message under a signature in its header. None otherwise.
std::optional<std::string> signedEightBitType(ByteView mime, LogBase& log) {
  LogNull quiet;
  const std::unique_ptr<Email2> email =
      Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), mime, false, quiet);
  if (!email) return std::nullopt;
  if (std::optional<UnfitSignedPart> unfit = email->signedPartUnfitForLines(quiet)) {
    (void)refuseUnfit(unfit->type, unfit->reason, log);
    return unfit->type;
  }
  std::optional<std::string> type;
  if (std::optional<UnfitSignedPart> unfit = email->signedPartUnfitForLines(quiet, true)) type = unfit->type;
  if (!type && signedAsAWhole(*email)) type = "DKIM-Signature";
  if (type) {
    log.logData("inPartOfType", *type);
    log.logError(kSignedEightBit);
  }
  return type;
}

// For a server that does not offer 8BITMIME, the parts whose bytes hold one above 0x7F or a NUL under a 7bit,
// 8bit or no label: data goes in base64, and a carried message, which may take no other encoding than those
// (RFC 2046, section 5.2.1), is itself written in 7 bits. Text is given a 7-bit encoding by the text
// result's writer. A carried message that cannot be so written is left as it is, for the check after.
void sevenBitParts(Email2& part, bool inDigest, LogBase& log) {
  for (size_t i = 0; i < part.getNumParts(); ++i) sevenBitParts(*part.getPart(i), part.isDigest(), log);
  if (part.getNumParts() != 0) return;
  const std::string& encoding = part.transferEncoding();
  if (equalsIgnoreCase(encoding, "base64") || equalsIgnoreCase(encoding, "quoted-printable") ||
      !needs8bitMime(part.body().view()))
    return;
  if (part.carriesMessage(inDigest)) {
    if (const std::optional<std::string> carried = sevenBitMessage(part.body().view(), log))
      part.setBodyBytes(asBytes(*carried));
    return;
  }
  const std::string& type = part.contentType();
  if (!type.empty() && !beginsWithIgnoreCase(type, "text/")) part.setTransferEncoding("base64", log);
}

// The message for a server that does not offer 8BITMIME, as the e-mail sends write one for it: read as MIME
// and written as a text result writes it, 8-bit text in a 7-bit transfer encoding, data in base64, attached
// messages so written in turn, and 8-bit header fields in encoded words. Null, after a log line that says
// why, where the bytes cannot be read as a message or its writing still holds what such a server must not
// be sent.
std::optional<std::string> sevenBitMessage(ByteView mime, LogBase& log) {
  LogContextExitor context{log, "sevenBitMessage"};
  log.logInfo("The server does not offer 8BITMIME: the message is written in 7-bit transfer encodings.");
  const std::unique_ptr<Email2> email = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), mime, false, log);
  if (!email)
    return log.fail(
        "The MIME holds 8-bit bytes or a NUL, the server does not offer 8BITMIME, and the MIME "
        "cannot be read as a message to write in 7 bits; nothing was sent.");
  sevenBitParts(*email, false, log);
  std::optional<std::string> written;
  {
    const TextResultScope asText;
    written = email->writtenMime(log);
  }
  if (!written)
    return log.fail(
        "The message cannot be written in 7 bits for a server that does not offer 8BITMIME; "
        "nothing was sent.");
  if (needs8bitMime(asBytes(*written)))
    return log.fail(
        "The message still holds 8-bit bytes or a NUL when written in 7-bit transfer encodings, "
        "and the server does not offer 8BITMIME; nothing was sent.");
  return written;
}

// Message data on its way to the server, as DATA: its dots doubled and its line ends CR LF, whatever wrote
// it (see DotStuffer). It is gathered into writes of the send buffer size whatever the pieces it comes in,
// and appended to the sent-mail log as it goes when there is one.
class DataOutput final : public _qvOutput {
public:
  DataOutput(Socket2& connection, size_t chunk, uint32_t timeoutMs, SocketParams& sp,
             const std::string* logPath)
      : m_connection{connection},
        m_chunk{std::max<size_t>(chunk, 1)},
        m_timeoutMs{timeoutMs},
        m_sp{sp},
        m_logPath{logPath} {}

  // Ends the data and sends what is still gathered.
  [[nodiscard]] bool flush(LogBase& log) {
    m_stuffer.finish(m_pending);
    if (m_pending.empty()) return true;
    const bool sent = sendPiece(asBytes(m_pending), log);
    m_pending.clear();
    return sent;
  }

  // The bytes handed to the connection, a write that failed included.
  uint64_t handedOn() const { return m_handedOn; }

  // Whether the data so far ends in CR LF: that line end is then the first half of the terminator.
  bool endsInCrlf() const { return m_wroteAny && m_stuffer.atLineStart(); }

private:
  bool _writeBytes(ByteView bytes, _qvIoParams&, LogBase& log) override {
    if (bytes.empty()) return true;
    m_wroteAny = true;
    // A large write goes in slices, so that what is gathered stays near one send buffer.
    for (std::string_view rest = asText(bytes); !rest.empty();) {
      const std::string_view slice = rest.substr(0, m_chunk);
      rest.remove_prefix(slice.size());
      m_stuffer.feed(slice, m_pending);
      if (m_pending.size() < m_chunk) continue;
      size_t from = 0;
      for (; m_pending.size() - from >= m_chunk; from += m_chunk) {
        if (!sendPiece(asBytes(std::string_view{m_pending}.substr(from, m_chunk)), log)) return false;
      }
      m_pending.erase(0, from);
    }
    return true;
  }

  bool sendPiece(ByteView piece, LogBase& log) {
    if (m_logPath) {
      LogNull quiet;
      (void)FileSys::appendToFile(*m_logPath, piece, quiet);
    }
    m_handedOn += piece.size();
    return m_connection.sendBytes(piece, m_timeoutMs, m_sp, log);
  }

  Socket2& m_connection;
  size_t m_chunk;
  uint32_t m_timeoutMs;
  SocketParams& m_sp;
  const std::string* m_logPath;
  std::string m_pending;
  uint64_t m_handedOn = 0;
  DotStuffer m_stuffer;
  bool m_wroteAny = false;
};

}  // namespace

// ---- the mail transaction

bool SmtpConnImpl::checkEnvelope(const SmtpEnvelope& envelope, LogBase& log) {
  const auto refuse = [&](std::string_view why, std::string_view name, std::string_view value) {
    failReason = "InvalidSetting";
    return log.fail(why, name, value);
  };
  // Each address stands alone between the brackets, a mailbox by its syntax (`isDeliverableMailbox`,
  // `isReversePathMailbox`); the null reverse path of a bounce is the one empty path.
  if (const std::string_view path = trimmed(envelope.reversePath);
      !path.empty() && !isReversePathMailbox(path))
    return refuse("The sender is no single mailbox; nothing was sent.", "address", path);
  // Each checked as RCPT TO writes it.
  for (const std::string& recipient : envelope.recipients) {
    if (!isDeliverableMailbox(forwardPath(recipient)))
      return refuse("A recipient is no single mailbox; nothing was sent.", "address", recipient);
  }
  if (const std::string_view notify = trimmed(dsnNotify); !notify.empty() && !isNotifyValue(notify))
    return refuse("DsnNotify is neither NEVER nor a list of SUCCESS, FAILURE and DELAY; nothing was sent.",
                  "DsnNotify", notify);
  if (const std::string_view ret = trimmed(dsnRet); !ret.empty() && !isRetValue(ret))
    return refuse("DsnRet is neither FULL nor HDRS; nothing was sent.", "DsnRet", ret);
  return true;
}

std::string_view SmtpConnImpl::firstUtf8Address(const SmtpEnvelope& envelope) {
  if (!is7bit(asciiForwardPath(trimmed(envelope.reversePath)))) return trimmed(envelope.reversePath);
  for (const std::string& recipient : envelope.recipients) {
    if (!is7bit(asciiForwardPath(forwardPath(recipient)))) return recipient;
  }
  return envelope.utf8HeaderMailbox;
}

bool SmtpConnImpl::needsSmtpUtf8(const SmtpEnvelope& envelope) {
  return !firstUtf8Address(envelope).empty();
}

bool SmtpConnImpl::takesEnvelopeUtf8(const SmtpEnvelope& envelope, LogBase& log) {
  if (!needsSmtpUtf8(envelope) || m_smtpUtf8) return true;
  failReason = "InvalidSetting";
  return log.fail(
      "An address has a local part beyond ASCII, and the server does not offer SMTPUTF8; nothing was sent.",
      "address", firstUtf8Address(envelope));
}

std::string SmtpConnImpl::mailFromLine(const SmtpEnvelope& envelope, LogBase& log) {
  const std::string_view path = trimmed(envelope.reversePath);
  log.logData("mailFrom", path);
  if (path.empty()) {
    failReason = "NoFrom";
    log.logError("Warning: No From Address");
  }
  // The sender's domain goes out as a recipient's does, in Punycode.
  std::string line = "MAIL FROM:<" + asciiForwardPath(path) + ">";
  if (m_8bitMime && envelope.eightBit) line += " BODY=8BITMIME";
  // A local part beyond ASCII is sent only to a server that takes it (RFC 6531, section 3.4).
  if (needsSmtpUtf8(envelope)) line += " SMTPUTF8";
  if (const std::string_view ret = trimmed(dsnRet); m_dsn && !ret.empty()) line.append(" RET=").append(ret);
  if (const std::string_view envid = trimmed(dsnEnvid); m_dsn && !envid.empty())
    line += " ENVID=" + xtext(envid);
  return line + "\r\n";
}

std::string SmtpConnImpl::rcptLine(std::string_view recipient) const {
  std::string line = "RCPT TO:<" + asciiForwardPath(forwardPath(recipient)) + ">";
  if (const std::string_view notify = trimmed(dsnNotify); m_dsn && !notify.empty())
    line.append(" NOTIFY=").append(notify);
  return line + "\r\n";
}

void SmtpConnImpl::noteRcptReply(const SmtpResponse& reply, std::string_view recipient, SmtpOutcome& outcome,
                                 LogBase& log) {
  if (isStatusClass2(reply.status)) {
    log.logData("recipient", recipient);
    outcome.accepted.emplace_back(recipient);
    return;
  }
  if (reply.status == 421) outcome.retry = true;
  log.logData("bad_address", recipient);
  outcome.refused.emplace_back(recipient);
}

bool SmtpConnImpl::sendEnvelope(const SmtpEnvelope& envelope, SmtpOutcome& outcome, SocketParams& sp,
                                LogBase& log) {
  LogContextExitor context{log, "sendNonPipelining"};
  const std::string mailFrom = mailFromLine(envelope, log);
  std::optional<SmtpResponse> reply = command(mailFrom, false, sp, log);
  if (!reply) {
    if (!sp.timedOut && !sp.aborted) outcome.retry = true;
    return false;
  }
  if (!isStatusClass2(reply->status)) {
    if (reply->status == 421) outcome.retry = true;
    failReason = "FromFailure";
    if (reply->status != 421) (void)smtpRset(sp, log);
    return log.fail("The server refused the sender.");
  }
  for (const std::string& recipient : envelope.recipients) {
    reply = command(rcptLine(recipient), false, sp, log);
    if (!reply) {
      if (!sp.timedOut && !sp.aborted) outcome.retry = true;
      return log.fail("Failed to read RCPT TO response.");
    }
    noteRcptReply(*reply, recipient, outcome, log);
  }
  if (envelope.verifyOnly) return true;
  return true;
}

// The whole envelope, and DATA, in one write; then the replies in order (RFC 2920). With `AllOrNone`, DATA
// waits for the RCPT replies so that a refusal can still stop the message.
bool SmtpConnImpl::envelopePipelined(const SmtpEnvelope& envelope, SmtpOutcome& outcome, SocketParams& sp,
                                     LogBase& log) {
  LogContextExitor context{log, "sendWithPipelining"};
  // Groups of this many commands go out in one write each, so that neither side fills its buffers while
  // the other is not reading.
  constexpr size_t kGroup = 100;
  const auto lost = [&] {
    if (!sp.timedOut && !sp.aborted) outcome.retry = true;
    return false;
  };
  const std::vector<std::string>& recipients = envelope.recipients;
  bool fromRefused = false;
  for (size_t first = 0; first < recipients.size(); first += kGroup) {
    const size_t end = std::min(recipients.size(), first + kGroup);
    std::string batch = first == 0 ? mailFromLine(envelope, log) : std::string{};
    for (size_t i = first; i < end; ++i) batch += rcptLine(recipients[i]);
    if (!sendCommand(batch, false, sp, log)) return lost();
    if (first == 0) {
      const std::optional<SmtpResponse> reply = readReply(sp, log);
      if (!reply) return lost();
      if (!isStatusClass2(reply->status)) {
        if (reply->status == 421) outcome.retry = true;
        fromRefused = true;
      }
    }
    for (size_t i = first; i < end; ++i) {
      const std::optional<SmtpResponse> reply = readReply(sp, log);
      if (!reply) {
        lost();
        return log.fail("Failed to read RCPT TO response.");
      }
      if (fromRefused) {
        outcome.refused.push_back(recipients[i]);
      } else {
        noteRcptReply(*reply, recipients[i], outcome, log);
      }
    }
  }
  if (fromRefused) {
    failReason = "FromFailure";
    outcome.accepted.clear();
    (void)smtpRset(sp, log);
    return log.fail("The server refused the sender.");
  }
  return true;
}

bool SmtpConnImpl::sendData(const SmtpEnvelope& envelope, ByteView mime, SocketParams& sp, LogBase& log) {
  if (!envelope.message && mime.empty()) return log.fail("No MIME to send for this email?");
  const bool large = (envelope.message ? envelope.messageSize : mime.size()) > 10000;
  if (large) m_connection->setTcpNoDelay(false, log);
  // A log file that cannot be written is skipped: it must not stop the message.
  LogNull quiet;
  const bool logging =
      !sentMailLogPath.empty() &&
      FileSys::appendToFile(sentMailLogPath, asBytes(std::string_view{"--BEGIN SENT QUORVAN EMAIL--\n"}),
                            quiet);
  DataOutput output{*m_connection, sendChunk, readTimeoutMs, sp, logging ? &sentMailLogPath : nullptr};
  bool ok = true;
  if (envelope.message) {
    // A received part goes out in the transfer encoding and bytes it came in, 8-bit ones among them, only to
    // a server that takes 8BITMIME; any other is given the message as a text result writes it, its 8-bit text
    // in a 7-bit transfer encoding and its header fields in encoded words.
    std::optional<TextResultScope> sevenBit;
    if (!m_8bitMime) sevenBit.emplace();
    ok = envelope.message->writeMime(output, {.excludedFieldPrefix = "QVX-", .framesForData = true}, false,
                                     sp, log);
  } else {
    for (size_t at = 0; at < mime.size() && ok; at += sendChunk)
      ok = output.writeBytes(mime.subspan(at, std::min(sendChunk, mime.size() - at)), sp, log);
  }
  ok = ok && output.flush(log);
  if (logging)
    (void)FileSys::appendToFile(sentMailLogPath, asBytes(std::string_view{"\n--END SENT QUORVAN EMAIL--\n"}),
                                quiet);
  // The end of the data hands the message over, and goes as a command does (see sendCommand). Data that
  // ends in CR LF already holds the line end before the dot, and another would add an empty line to the
  // message (RFC 5321, section 4.1.1.4).
  if (ok && sp.abortCheck(log)) ok = log.fail("Aborted by application before the end of the message data.");
  if (ok) {
    Unabortable write;
    const std::string_view end = output.endsInCrlf() ? ".\r\n" : "\r\n.\r\n";
    ok = m_connection->sendBytes(asBytes(end), readTimeoutMs, write, log);
    write.reportTo(sp);
    if (ok) (void)sp.consumeProgress(end.size(), log);
  }
  if (large) m_connection->setTcpNoDelay(true, log);
  const uint64_t sent = output.handedOn();
  sessionLog += "{" + std::to_string(sent) + " bytes}\n";
  log.logDataLong("numBytesSent", static_cast<int64_t>(sent));
  sp.progressInfo(ok ? "SmtpDataSent" : "SmtpDataSendFailed", "...");
  if (!ok) {
    noteIoFailure(sp);
    sp.logSocketResults("sendDataToSmtp", log);
  }
  return ok;
}

bool SmtpConnImpl::sendSmtpEmail(const SmtpEnvelope& envelope, ByteView mime, SmtpOutcome& outcome,
                                 SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "sendSmtpEmail"};
  lastStatus = 0;
  lastStatusText.clear();
  outcome = {};
  if (!checkEnvelope(envelope, log)) return false;
  if (envelope.recipients.empty()) {
    failReason = "NoValidRecipients";
    log.logError("No SMTP recipients.");
    return log.fail("There is no point in trying to send an email if there are no recipients.");
  }
  if (!m_connection) return log.fail("no connection.");
  if (!takesEnvelopeUtf8(envelope, log)) return false;
  // A preamble or epilogue that DATA cannot carry, which no reader shows, is left out of MIME bytes given to
  // send, as an e-mail's own writing for DATA leaves it out.
  std::optional<std::string> fitted;
  if (!envelope.message && !envelope.verifyOnly) {
    fitted = mimeFramesForData(asText(mime), log);
    if (fitted) mime = asBytes(*fitted);
  }
  // A part that stands as signed goes in the bytes that were signed or not at all: DATA carries lines, so
  // signed bytes that hold a NUL, or a CR or LF alone, are not sent, and no part of the message goes.
  if (!envelope.verifyOnly) {
    if (envelope.message) {
      if (const std::optional<UnfitSignedPart> unfit = envelope.message->signedPartUnfitForLines(log)) {
        failReason = "DataFailure";
        return refuseUnfit(unfit->type, unfit->reason, log);
      }
      // Without 8BITMIME the message goes in 7-bit transfer encodings, which would change 8-bit bytes that a
      // signature covers: such a message is not sent, rather than sent with a signature that fails.
      if (envelope.eightBit && !m_8bitMime) {
        std::optional<std::string> type;
        if (std::optional<UnfitSignedPart> unfit = envelope.message->signedPartUnfitForLines(log, true))
          type = unfit->type;
        if (!type && signedAsAWhole(*envelope.message)) type = "DKIM-Signature";
        if (type) {
          failReason = "DataFailure";
          log.logData("inPartOfType", *type);
          return log.fail(kSignedEightBit);
        }
      }
    } else if (const std::optional<std::string_view> reason =
                   signedBytesUnfitForLines(mime, LineLimit::Smtp)) {
      failReason = "DataFailure";
      return refuseUnfit({}, *reason, log);
    }
  }
  // MIME bytes given to send never take 8-bit bytes to a server that does not offer 8BITMIME: they go as
  // the e-mail sends write a message for such a server, or not at all, before MAIL FROM.
  std::optional<std::string> sevenBit;
  if (!envelope.message && !envelope.verifyOnly && !m_8bitMime && needs8bitMime(mime)) {
    sevenBit = signedEightBitType(mime, log) ? std::nullopt : sevenBitMessage(mime, log);
    if (!sevenBit) {
      failReason = "DataFailure";
      return false;
    }
    mime = asBytes(*sevenBit);
  }
  // An e-mail's 8-bit bytes are written as a text result writes them for such a server (see sendData): its
  // parts in the transfer encodings that GetMime gives them, its data in base64 and its attached messages in
  // 7 bits; what still holds 8-bit bytes then is not sent.
  if (envelope.message && envelope.eightBit && !envelope.verifyOnly && !m_8bitMime) {
    envelope.message->prepareTransferEncodings(log);
    sevenBitParts(*envelope.message, false, log);
    const TextResultScope asText;
    if (envelope.message->writes8bitBytes(log)) {
      failReason = "DataFailure";
      return log.fail(
          "The message still holds 8-bit bytes when written in 7-bit transfer encodings, and the "
          "server does not offer 8BITMIME; nothing was sent.");
    }
  }

  // DATA carries no NUL, and a message that would hold one as written goes nowhere: it is refused before
  // MAIL FROM, so that no part of it reaches the server.
  if (!envelope.verifyOnly) {
    constexpr std::string_view kNul =
        "The message holds a NUL, which SMTP DATA cannot carry; nothing was sent.";
    std::optional<TextResultScope> sevenBitText;
    if (envelope.message && !m_8bitMime) sevenBitText.emplace();
    if (envelope.message
            ? envelope.message->refusesNul({.excludedFieldPrefix = "QVX-", .framesForData = true}, kNul, log)
            : NulFinder::refuses(asText(mime), kNul, log)) {
      failReason = "DataFailure";
      return false;
    }
  }

  const bool pipelined = m_pipelining && envelope.pipelining;
  if (!(pipelined ? envelopePipelined(envelope, outcome, sp, log)
                  : sendEnvelope(envelope, outcome, sp, log))) {
    // An abort may leave the transaction open on the server, which would refuse the next MAIL FROM.
    if (sp.aborted) closeSmtpConnection();
    return false;
  }
  if (envelope.verifyOnly) {
    (void)smtpRset(sp, log);
    return true;
  }
  if (outcome.accepted.empty()) {
    (void)smtpRset(sp, log);
    failReason = "NoValidRecipients";
    return log.fail("No valid recipients");
  }
  if (allOrNone && outcome.accepted.size() < envelope.recipients.size()) {
    (void)smtpRset(sp, log);
    failReason = "SomeBadRecipients";
    return log.fail("The message is not sent, because the server refused some of its recipients.");
  }
  const std::optional<SmtpResponse> dataReply = command("DATA\r\n", false, sp, log);
  if (!dataReply) {
    if (!sp.timedOut && !sp.aborted) outcome.retry = true;
    if (sp.aborted) closeSmtpConnection();
    return false;
  }
  if (dataReply->status != 354) {
    if (dataReply->status == 421) outcome.retry = true;
    failReason = "DataFailure";
    if (dataReply->status != 421) (void)smtpRset(sp, log);
    return log.fail("Non-success DATA response.");
  }

  // From here on the server may have taken the message, so nothing is retried.
  if (!sendData(envelope, mime, sp, log)) {
    closeSmtpConnection();
    if (sp.aborted) return log.fail("Aborted by application callback while sending MIME data.");
    return log.fail("Failed when sending MIME body");
  }
  outcome.messageWent = true;
  // The server has the whole message, and only its reply says whether it took it: an abort no longer stops
  // the send, lest a message that went be reported as not sent. `ReadTimeout` bounds the wait.
  Unabortable verdict;
  const std::optional<SmtpResponse> final = readReply(verdict, log);
  verdict.reportTo(sp);
  if (!final) {
    closeSmtpConnection();
    return log.fail("SMTP failed when receiving the DATA terminator response.");
  }
  if (!isStatusClass2(final->status)) {
    failReason = "DataFailure";
    closeSmtpConnection();
    return log.fail("Non-success DATA terminator response.");
  }
  return true;
}

}  // namespace quorvan
