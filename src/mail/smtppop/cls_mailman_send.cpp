#include <algorithm>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "core/ascii.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "core/windows1252.h"
#include "mail/smtppop/cls_mailman.h"
#include "mime/cls_email.h"
#include "mime/cls_email_bundle.h"
#include "mime/email2.h"
#include "mime/email_address.h"
#include "mime/header_signed_body.h"
#include "mime/mime_field.h"
#include "runtime/abortable_sleep.h"
#include "runtime/method_frame.h"
#include "runtime/progress_monitor.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace {

constexpr size_t kBatch = 100;
constexpr int64_t kBatchSize = kBatch;
// Before the one retry, so that a server that is restarting has a moment.
constexpr int64_t kRetryPauseMs = 500;

}  // namespace

#define QV_SEND_VALUE(Type, Name, field)    \
  Type ClsMailMan::get_##Name() {           \
    CritSecExitor lock{*this};              \
    return field;                           \
  }                                         \
  void ClsMailMan::put_##Name(Type value) { \
    CritSecExitor lock{*this};              \
    field = value;                          \
  }
#define QV_SEND_STRING(Name, field)                   \
  XString ClsMailMan::get_##Name() {                  \
    CritSecExitor lock{*this};                        \
    return XString{field};                            \
  }                                                   \
  void ClsMailMan::put_##Name(const XString& value) { \
    CritSecExitor lock{*this};                        \
    field = value.getUtf8();                          \
  }

QV_SEND_VALUE(bool, AutoGenMessageId, m_autoGenMessageId)
QV_SEND_VALUE(bool, OpaqueSigning, m_opaqueSigning)
QV_SEND_VALUE(bool, EmbedCertChain, m_embedCertChain)
QV_SEND_VALUE(bool, IncludeRootCert, m_includeRootCert)
QV_SEND_VALUE(bool, SendIndividual, m_sendIndividual)
QV_SEND_STRING(P7mEncryptAttachFilename, m_p7mEncryptFilename)
QV_SEND_STRING(P7mSigAttachFilename, m_p7mSigFilename)
QV_SEND_STRING(P7sSigAttachFilename, m_p7sSigFilename)

#undef QV_SEND_VALUE

int ClsMailMan::get_SendBufferSize() {
  CritSecExitor lock{*this};
  return static_cast<int>(m_smtp.sendChunk);
}

void ClsMailMan::put_SendBufferSize(int bytes) {
  CritSecExitor lock{*this};
  m_smtp.sendChunk = bytes < 1 ? 65535 : static_cast<size_t>(std::clamp(bytes, 300, 3'000'000));
}
#undef QV_SEND_STRING

// The bytes of a queue file, handed on with neither sender nor recipients.
bool ClsMailMan::isQueueFile(const XString& from, const XString& recipients, ByteView mime, LogBase& log) {
  if (!trimmed(from.getUtf8()).empty() || !trimmed(recipients.getUtf8()).empty()) return false;
  if (asText(mime).substr(0, 200000).find("x-RELVO-Version") == std::string_view::npos) return false;
  log.logInfo("Found RELVO headers...");
  return true;
}

// One transaction, and one more on a new connection, after a short pause, when the server went away before
// it took the message.
bool ClsMailMan::sendEnvelope(SmtpEnvelope& envelope, ByteView mime, SocketParams& sp, LogBase& log,
                              bool ensureSession, std::string_view abortText, bool* messageWent) {
  if (ensureSession && !ensureSmtpSessionFor(envelope, sp, log)) return false;
  // MIME bytes sent as they stand declare their 8-bit content as a rendered e-mail does.
  if (!envelope.message) envelope.eightBit = !is7bit(asText(mime));
  envelope.utf8HeaderMailbox = envelope.message ? firstUtf8HeaderMailbox(envelope.message->currentHeader())
                                                : firstUtf8HeaderMailbox(mime);
  SmtpOutcome outcome;
  bool sent = m_smtp.sendSmtpEmail(envelope, mime, outcome, sp, log);
  if (!sent && outcome.retry) {
    log.logInfo("Reconnecting to the SMTP server and retrying...");
    m_smtp.closeSmtpConnection();
    if (!sleepWithAbortCheck(kRetryPauseMs, sp.progressMonitor, log)) {
      sp.aborted = true;
      m_smtp.failReason = "Aborted";
      return log.fail(abortText);
    }
    m_smtp.failReason = "Success";
    sent = ensureSmtpSession(sp, log) && m_smtp.sendSmtpEmail(envelope, mime, outcome, sp, log);
  }
  if (messageWent) *messageWent = outcome.messageWent;
  m_badAddresses.insert(m_badAddresses.end(), outcome.refused.begin(), outcome.refused.end());
  m_sentTo.insert(m_sentTo.end(), outcome.accepted.begin(), outcome.accepted.end());
  return sent;
}

bool ClsMailMan::sendEmailInner(ClsEmail& email, bool ownTotal, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "sendEmailInner"};
  Email2* model = email.model();
  if (!model) {
    m_smtp.failReason = "InternalFailure";
    return log.fail("Internal email is null");
  }
  if (!refuseUnsendableAddress(email, log)) return false;
  SmtpEnvelope envelope;
  envelope.pipelining = m_pipelining;
  envelope.reversePath = email.getReversePath();
  envelope.recipients = email.getAllRecipients(log);
  if (envelope.recipients.empty()) {
    m_smtp.failReason = "NoRecipients";
    log.logError("No SMTP recipients..");
    log.logError(
        "You have not added any TO, CC, or BCC recipients.  Make sure to call email.AddTo, AddCC, or AddBcc "
        "at "
        "least once.");
    return log.fail("Aborting before any SMTP communications.");
  }
  // The prepared copy is rendered straight into the connection during DATA, never held as one text.
  std::optional<std::string> messageId;
  const std::unique_ptr<Email2> copy = renderToMime_pt1(email, messageId, log);
  if (!copy) {
    // A refusal of the signed bytes keeps its own reason.
    if (m_smtp.failReason != "DataFailure") m_smtp.failReason = "RenderFailed";
    return log.fail("Failed to render to mime (1)");
  }
  // Its checks and its writing into DATA, on each try, are one writing of the copy.
  const HeaderSignedWriteScope writing;
  // What DATA cannot carry is refused before the server is called: signed bytes that would go changed (as
  // the renders refuse them), and a header field that no fold brings within a line.
  if (const std::optional<UnfitSignedPart> unfit = copy->signedPartUnfitForLines(log)) {
    m_smtp.failReason = "DataFailure";
    log.logData("inPartOfType", unfit->type);
    return log.fail(
        "A signed part holds " + std::string{unfit->reason} +
        " in the bytes that were signed, which SMTP DATA cannot carry as they are; nothing was sent.");
  }
  if (copy->fieldUnfitForData(log)) {
    m_smtp.failReason = "DataFailure";
    return log.fail("Nothing was sent.");
  }
  envelope.message = copy.get();
  envelope.messageSize = copy->estimateSendSize();
  envelope.eightBit = copy->writes8bitBytes(log);
  if (ownTotal && sp.progressMonitor)
    sp.progressMonitor->progressReset(80 * static_cast<int64_t>(envelope.recipients.size()) +
                                      static_cast<int64_t>(envelope.messageSize) + 180);
  if (!ensureSmtpSessionFor(envelope, sp, log) || abortedBeforeSend(sp, log)) return false;
  // The e-mail keeps the Message-ID once the whole message went: a send stopped or cut off in the middle
  // of DATA delivered nothing.
  bool messageWent = false;
  const bool sent = sendEnvelope(envelope, {}, sp, log, false, kSendAborted, &messageWent);
  if (messageWent) keepSentMessageId(email, messageId, log);
  return sent;
}

bool ClsMailMan::abortedBeforeSend(SocketParams& sp, LogBase& log) {
  if (!sp.aborted && !(sp.progressMonitor && sp.progressMonitor->abortCheck(log))) return false;
  sp.aborted = true;
  m_smtp.failReason = "Aborted";
  log.logError(kSendAborted);
  return true;
}

std::optional<std::vector<std::string>> ClsMailMan::readDistList(std::string_view path, LogBase& log) {
  StringBuffer lines;
  if (!lines.loadFromFile(path, log)) {
    m_smtp.failReason = "Failed";
    return log.fail("Failed to load the distribution list.");
  }
  const std::optional<std::string> utf8 = utf8TextOf(asBytes(lines));
  lines.setString(utf8 ? *utf8 : ansiToUtf8(lines));
  // Each line is one entry, ended by LF or CRLF. A CR or NUL inside one would be dropped or cut when the
  // list is read, and the server given another address, or a command of its own.
  int64_t lineNumber = 0;
  for (std::string_view line : split(lines, '\n')) {
    ++lineNumber;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_of(std::string_view{"\r\0", 2}) == line.npos) continue;
    m_smtp.failReason = "Failed";
    log.logDataLong("line", lineNumber);
    return log.fail("A line of the distribution list holds a CR or NUL inside it: nothing is sent.");
  }
  const auto list = makeRef<ClsStringArray>();
  list->put_Unique(true);
  list->put_Trim(true);
  list->loadFromSb(lines);
  // An empty line names no recipient.
  std::vector<std::string> entries;
  for (const std::string_view entry : list->strings()) {
    if (!entry.empty()) entries.emplace_back(entry);
  }
  // Every line names addresses, as the raw lists are read: a line that names none, such as a name alone,
  // empty angle brackets, encoded words or an empty group, fails the send before it connects on every
  // reader of the list. An address that an earlier line named, in any case, is left out of a later line, and
  // a line left with none is left out: each address gets one message, as the envelope of one takes it once.
  LogNull quiet{log};
  std::vector<std::string> named;
  std::vector<std::string> kept;
  for (std::string& entry : entries) {
    if (breaksSmtpLine(entry)) {
      kept.push_back(std::move(entry));
      continue;
    }
    // A line that leaves a quote, a comment or angle brackets open names no address, as AddTo reads it: the
    // looser reading of the list would find one in it (`"evil@evil.test`).
    if (Email2::leavesMarkOpen(entry)) {
      m_smtp.failReason = "InvalidSetting";
      log.logData("line", entry);
      return log.fail(
          "A line of the distribution list leaves a quote, a comment or angle brackets open: nothing is "
          "sent.");
    }
    const std::vector<_qvEmailAddress> read = _qvEmailAddress::parseEmailAddressList(entry, quiet);
    const bool refused = std::ranges::any_of(
        read, [](const _qvEmailAddress& address) { return !isDeliverableMailbox(address.m_address); });
    if (refused || read.empty() || Email2::holdsEmptyAngles(entry)) {
      m_smtp.failReason = "InvalidSetting";
      log.logData("line", entry);
      return log.fail("A line of the distribution list is no list of addresses: nothing is sent.");
    }
    std::vector<const _qvEmailAddress*> added;
    for (const _qvEmailAddress& address : read) {
      const std::string_view text = trimmed(address.m_address);
      if (std::ranges::any_of(named, [&](const std::string& seen) {
            return _qvEmailAddress::sameEnvelopeAddress(seen, text);
          }))
        continue;
      named.emplace_back(text);
      added.push_back(&address);
    }
    if (added.size() == read.size()) {
      kept.push_back(std::move(entry));
      continue;
    }
    // The line written again with its new mailboxes only, each on one line as the recipient setters read it.
    std::string rest;
    for (const _qvEmailAddress* address : added) {
      const auto mailbox = address->emitSingleAsMimeField({.encode8bitNames = false}, quiet);
      if (!mailbox) continue;
      if (!rest.empty()) rest += ", ";
      rest += *mailbox;
    }
    if (!rest.empty()) kept.push_back(std::move(rest));
  }
  // A list that names no one (an empty file, blank lines) fails as a send without recipients does, before
  // anything connects.
  if (kept.empty()) {
    m_smtp.failReason = "NoRecipients";
    return log.fail("The distribution list is empty: it names no recipient, and nothing is sent.");
  }
  return kept;
}

SmtpEnvelope ClsMailMan::envelopeOf(const ClsEmail& email, LogBase& log) const {
  SmtpEnvelope envelope;
  envelope.reversePath = email.getReversePath();
  envelope.recipients = email.getAllRecipients(log);
  // The header as it goes out: merged, as the send merges it.
  if (email.hasReplacePatterns()) {
    LogNull quiet{log};
    if (const std::unique_ptr<Email2> merged = email.cloneWithReplacements(true, quiet))
      envelope.utf8HeaderMailbox = firstUtf8HeaderMailbox(merged->currentHeader());
  } else if (const Email2* model = email.model()) {
    envelope.utf8HeaderMailbox = firstUtf8HeaderMailbox(model->currentHeader());
  }
  return envelope;
}

bool ClsMailMan::refuseSmtpUtf8Ahead(std::span<const SmtpEnvelope> envelopes, SocketParams& sp,
                                     LogBase& log) {
  const auto needs = std::ranges::find_if(envelopes, &SmtpConnImpl::needsSmtpUtf8);
  if (needs == envelopes.end()) return true;
  LogNull quiet{log};
  if (!ensureSmtpSession(sp, quiet)) return true;
  return m_smtp.takesEnvelopeUtf8(*needs, log);
}

std::optional<std::optional<std::vector<std::string>>> ClsMailMan::readEmailDistList(const ClsEmail& email,
                                                                                     LogBase& log) {
  const XString listPath = email.get_FileDistList();
  if (listPath.isEmpty()) return std::optional<std::vector<std::string>>{};
  std::optional<std::vector<std::string>> list = readDistList(listPath.getUtf8(), log);
  if (!list) return std::nullopt;
  // Each entry is refused as the caller's lists of the raw sends are, before anything connects.
  for (const std::string& entry : *list) {
    if (!refuseBrokenAddresses({entry}, log)) return std::nullopt;
  }
  return list;
}

bool ClsMailMan::sendToFileDistList(ClsEmail& email, const std::vector<std::string>& list, SocketParams& sp,
                                    LogBase& log, bool ownTotal) {
  // The file was named by the application that composed this e-mail: a fetched one loses the field.
  const XString listPath = email.get_FileDistList();
  email.put_FileDistList("");
  const bool ok = sendToDL(email, list, sp, log, ownTotal);
  email.put_FileDistList(listPath);
  return ok;
}

bool ClsMailMan::refuseSignedRecipientChange(const Email2& model, const std::vector<std::string>& list,
                                             LogBase& log) {
  if (!signsWholeBody(model.currentHeader())) return true;
  // Each message of the list is given its recipients on a copy, as the sends below give them: one to each
  // entry as To, or all as Bcc with no To or Cc. Where that changes what a signature covers, every message
  // would arrive with the signature failing: none is sent, and the e-mail is left as it was.
  LogNull quiet{log};
  const std::unique_ptr<Email2> trial = model.clone_v3(true, quiet);
  if (!trial) return log.fail("Internal email is null");
  // Each header is compared as the send writes it, in the form of each signature that covers a field.
  std::string signedHeader;
  if (!writeForData(*trial, signedHeader, true, quiet)) return true;
  const auto changes = [&]() {
    std::string header;
    if (!writeForData(*trial, header, true, quiet)) return false;
    const std::optional<std::string> changed = signedTextChanged(signedHeader, header);
    if (!changed) return false;
    m_smtp.failReason = "DataFailure";
    log.logData("field", *changed);
    log.logError(
        "A signature in the header covers its To or Cc, which a send to a distribution list changes for each "
        "message, so the signature would fail; nothing was sent.");
    return true;
  };
  for (const int kind : {1, 2, 3}) trial->clearRecipients(kind);
  if (!m_sendIndividual) return !changes();
  for (const std::string& entry : list) {
    for (const int kind : {1, 2, 3}) trial->clearRecipients(kind);
    trial->addMultipleRecipients(1, entry, quiet, true);
    if (changes()) return false;
  }
  return true;
}

bool ClsMailMan::sendToDL(ClsEmail& email, const std::vector<std::string>& list, SocketParams& sp,
                          LogBase& log, bool ownTotal) {
  LogContextExitor context{log, "sendToDL"};
  Email2* model = email.model();
  if (!model) return log.fail("Internal email is null");
  // Each entry is read as a list of addresses, and refused as the caller's lists of the raw sends are.
  for (const std::string& entry : list) {
    if (!refuseBrokenAddresses({entry}, log)) return false;
  }
  // A list that names no one fails as a send without recipients does, before anything connects.
  {
    LogNull quiet{log};
    const bool namesSomeone = std::ranges::any_of(list, [&](const std::string& entry) {
      return std::ranges::any_of(
          _qvEmailAddress::parseEmailAddressList(entry, quiet),
          [](const _qvEmailAddress& address) { return !trimmed(address.m_address).empty(); });
    });
    if (!namesSomeone) {
      m_smtp.failReason = "NoRecipients";
      return log.fail("The distribution list is empty");
    }
  }
  if (!refuseSignedRecipientChange(*model, list, log)) return false;
  if (sp.progressMonitor && ownTotal) {
    const auto entries = static_cast<int64_t>(list.size());
    const int64_t messages = m_sendIndividual ? entries : (entries + kBatchSize - 1) / kBatchSize;
    sp.progressMonitor->progressReset((email.get_Size() + 180) * messages + 80 * entries);
  }
  for (const int kind : {1, 2, 3}) model->clearRecipients(kind);
  // Every entry's recipients with the message's sender and header, decided before the first goes out.
  {
    SmtpEnvelope all = envelopeOf(email, log);
    LogNull quiet{log};
    for (const std::string& entry : list) {
      for (const _qvEmailAddress& address : _qvEmailAddress::parseEmailAddressList(entry, quiet))
        all.recipients.push_back(address.m_address);
    }
    if (!refuseSmtpUtf8Ahead({&all, 1}, sp, log)) return false;
  }
  const bool keptAllOrNone = std::exchange(m_smtp.allOrNone, false);
  bool ok = true;
  const auto sendOne = [&]() -> bool {
    if (sendEmailInner(email, false, sp, log)) return true;
    if (sp.timedOut || sp.aborted || sp.fatalError) {
      sp.logSocketResults(m_sendIndividual ? "sendToDistList" : "sendToDistListBcc", log);
      return log.fail(m_sendIndividual ? "Failed to send to email address in distribution list."
                                       : "Failed to send to email address in distribution list (BCC)");
    }
    // A message whose every recipient was refused does not stop the list.
    return m_smtp.failReason == "NoValidRecipients";
  };
  size_t inBatch = 0;
  for (size_t index = 0; index < list.size() && ok; ++index) {
    if (m_sendIndividual) {
      for (const int kind : {1, 2, 3}) model->clearRecipients(kind);
      model->addMultipleRecipients(1, list[index], log, true);
      ok = sendOne();
      continue;
    }
    model->addMultipleRecipients(3, list[index], log, true);
    if (++inBatch == kBatch || index + 1 == list.size()) {
      ok = sendOne();
      for (const int kind : {1, 2, 3}) model->clearRecipients(kind);
      inBatch = 0;
    }
  }
  m_smtp.allOrNone = keptAllOrNone;
  return ok;
}

bool ClsMailMan::SendEmail(ClsEmail& email, ProgressEvent* events) {
  if (containsSubstringNoCase(get_UncommonOptions().getUtf8(), "SendQ")) {
    MethodFrame call{*this, "SendQ", events};
    CritSecExitor emailLock{email};
    return call.finish(sendQ(email, std::nullopt, call.log()));
  }
  MethodFrame call{*this, "SendEmail", events};
  LogBase& log = call.log();
  m_smtp.failReason = "Success";
  CritSecExitor emailLock{email};
  log.clearLastJsonData();
  m_badAddresses.clear();
  m_sentTo.clear();
  SocketParams sp{call.monitor()};
  bool ok = false;
  const auto list = readEmailDistList(email, log);
  if (!list) return call.fail();
  if (*list) {
    ok = sendToFileDistList(email, **list, sp, log);
  } else {
    ok = sendEmailInner(email, true, sp, log);
  }
  if (ok) call.monitor()->consumeRemaining();
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::SendBundle(ClsEmailBundle& bundle, ProgressEvent* events) {
  MethodFrame call{*this, "SendBundle", events};
  LogBase& log = call.log();
  m_smtp.failReason = "Success";
  m_badAddresses.clear();
  m_sentTo.clear();
  log.logDataLong("MessageCount", bundle.get_MessageCount());
  SocketParams sp{call.monitor()};
  if (call.monitor()->getProgressEvent()) {
    int64_t total = 200;
    for (int index = 0; index < bundle.get_MessageCount(); ++index) {
      if (const Ref<ClsEmail> email = bundle.GetEmail(index)) total += email->get_Size() * 3 / 2;
    }
    call.monitor()->progressReset(total);
  }
  // An e-mail that SendEmail would refuse for its addresses, or for a line of its distribution list, stops
  // the bundle before anything is sent; one with a list goes to the list, as SendEmail sends it.
  std::vector<std::optional<std::vector<std::string>>> lists(static_cast<size_t>(bundle.get_MessageCount()));
  for (int index = 0; index < bundle.get_MessageCount(); ++index) {
    const Ref<ClsEmail> email = bundle.GetEmail(index);
    if (!email) continue;
    CritSecExitor emailLock{*email};
    if (refuseUnsendableAddress(*email, log)) {
      auto list = readEmailDistList(*email, log);
      if (list) {
        lists[static_cast<size_t>(index)] = std::move(*list);
        continue;
      }
    }
    log.logDataLong("emailIndexInBundle", index);
    return call.finish(false);
  }
  std::vector<SmtpEnvelope> envelopes;
  for (int index = 0; index < bundle.get_MessageCount(); ++index) {
    if (const Ref<ClsEmail> email = bundle.GetEmail(index)) {
      CritSecExitor emailLock{*email};
      envelopes.push_back(envelopeOf(*email, log));
    }
  }
  if (!refuseSmtpUtf8Ahead(envelopes, sp, log)) return call.finish(false);
  bool ok = true;
  for (int index = 0; index < bundle.get_MessageCount() && ok; ++index) {
    LogContextExitor context{log, "sendEmail"};
    log.logDataLong("emailIndexInBundle", index);
    const Ref<ClsEmail> email = bundle.GetEmail(index);
    if (!email) {
      m_smtp.failReason = "InternalFailure";
      ok = false;
      break;
    }
    // Each e-mail's lists replace the last one's.
    m_badAddresses.clear();
    m_sentTo.clear();
    CritSecExitor emailLock{*email};
    const auto& list = lists[static_cast<size_t>(index)];
    ok = list ? sendToFileDistList(*email, *list, sp, log, false) : sendEmailInner(*email, false, sp, log);
  }
  if (ok) call.monitor()->consumeRemaining();
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::SendToDistributionList(ClsEmail& email, ClsStringArray& list, ProgressEvent* events) {
  MethodFrame call{*this, "SendToDistributionList", events};
  LogBase& log = call.log();
  CritSecExitor emailLock{email};
  log.clearLastJsonData();
  m_smtp.failReason = "Success";
  m_badAddresses.clear();
  m_sentTo.clear();
  SocketParams sp{call.monitor()};
  const bool ok = sendToDL(email, {list.strings().begin(), list.strings().end()}, sp, log);
  if (ok) call.monitor()->consumeRemaining();
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::SendMimeBd(const XString& from, const XString& recipients, ClsBinData& mime,
                            ProgressEvent* events) {
  MethodFrame call{*this, "SendMimeBd", events};
  m_smtp.failReason = "Success";
  call.log().clearLastJsonData();
  if (!refuseBrokenAddresses({from.getUtf8(), recipients.getUtf8()}, call.log())) return call.fail();
  if (isQueueFile(from, recipients, mime.data(), call.log())) {
    SocketParams sp{call.monitor()};
    return call.finish(relvo_send(mime.data(), sp, call.log()));
  }
  const bool ok =
      sendMime(from.getUtf8(), recipients.getUtf8(), mime.data(), call.monitor(), call.log(), true);
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

bool ClsMailMan::SendMimeToList(const XString& from, const XString& distListFile, const XString& mime,
                                ProgressEvent* events) {
  MethodFrame call{*this, "SendMimeToList", events};
  LogBase& log = call.log();
  m_badAddresses.clear();
  m_sentTo.clear();
  m_smtp.failReason = "Success";
  log.clearLastJsonData();
  if (!refuseBrokenAddresses({from.getUtf8()}, log)) return call.fail();
  const std::optional<std::string> reversePath = readSender(from.getUtf8(), log);
  if (!reversePath) return call.fail();
  const std::optional<std::vector<std::string>> list = readDistList(distListFile.getUtf8(), log);
  if (!list) return call.fail();
  const std::optional<std::string> sent = mimeTextBytes(mime, log);
  if (!sent) return call.fail();
  // Each line read as FileDistList reads it: a list of addresses.
  std::vector<std::string> entries;
  for (const std::string& line : *list) {
    if (!refuseBrokenAddresses({line}, log) || !readRawRecipients(line, entries, log)) {
      log.logData("line", line);
      return call.fail();
    }
  }
  SmtpEnvelope envelope;
  envelope.pipelining = m_pipelining;
  envelope.reversePath = *reversePath;
  envelope.recipients = entries;
  if (entries.empty()) {
    m_smtp.failReason = "NoRecipients";
    return call.fail("The distribution list is empty.");
  }
  SocketParams sp{call.monitor()};
  if (!ensureSmtpSessionFor(envelope, sp, log)) {
    m_smtp.setFailReasonFromResult(false);
    return call.fail();
  }
  envelope.utf8HeaderMailbox = firstUtf8HeaderMailbox(asBytes(*sent));
  if (!refuseSmtpUtf8Ahead({&envelope, 1}, sp, log)) return call.fail();
  const auto count = static_cast<int64_t>(entries.size());
  call.monitor()->progressReset(
      (static_cast<int64_t>(sent->size()) + 180) * ((count + kBatchSize - 1) / kBatchSize) + 80 * count);
  // Every batch is tried; the call fails when any failed for another reason than that no recipient of
  // the batch was accepted.
  bool ok = true;
  for (size_t first = 0; first < entries.size(); first += kBatch) {
    envelope.recipients.assign(entries.begin() + first,
                               entries.begin() + std::min(entries.size(), first + kBatch));
    m_smtp.failReason = "Success";
    if (sendEnvelope(envelope, asBytes(*sent), sp, log)) continue;
    if (sp.timedOut || sp.aborted || sp.fatalError) {
      sp.logSocketResults("sendMimeToDistList", log);
      m_smtp.setFailReasonFromResult(false);
      return call.fail();
    }
    if (m_smtp.failReason != "NoValidRecipients") ok = false;
  }
  if (ok) call.monitor()->consumeRemaining();
  m_smtp.setFailReasonFromResult(ok);
  return call.finish(ok);
}

}  // namespace quorvan
