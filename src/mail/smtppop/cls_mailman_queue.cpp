// Queue files: an outgoing message written for a separate queue service, with the settings it needs to send
// it later in header fields in front of the message, the secrets among them enciphered.
#include <atomic>

#include "core/ascii.h"
#include "core/crit_sec.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "core/url_object.h"
#include "crypto/cipher/crypt.h"
#include "crypto/hash/hash.h"
#include "crypto/random/quorvan_rand.h"
#include "files/fs/file_sys.h"
#include "files/time/sys_time.h"
#include "mail/smtppop/cls_mailman.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/email_address.h"
#include "mime/mime_header.h"
#include "mime/mime_text.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"
#include "runtime/registry.h"
#include "runtime/version.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

constexpr std::string_view kCompany = "Quorvan Software, Inc.";
constexpr std::string_view kProduct = "Relvo";
// The queue service knows this password unless the settings store names another.
constexpr std::string_view kDefaultQueuePassword = "k4rdzua";
constexpr std::string_view kVersionField = "x-RELVO-Version";
constexpr std::string_view kSecretFields[] = {"x-smtpPassword", "x-socksPassword", "x-httpProxyPassword"};

std::string queuePassword(LogBase& log) {
  LogNull quiet{log};
  return QV_Registry::readProductValue(kCompany, kProduct, "QueuePassword", quiet)
      .value_or(std::string{kDefaultQueuePassword});
}

_qvSymSettings queueCipher(std::string_view password) {
  static constexpr uint8_t kZeroIv[16] = {};
  return _qvSymSettings{CipherMode::Cbc, md5(asBytes(password)).view(), ByteView{kZeroIv, sizeof kZeroIv}};
}

std::string yesNo(bool on) {
  return on ? "yes" : "no";
}

// e_YYYYMMDD_HHMMSS_ttttttcccRRRRRRRR.eml: the tick, a counter of this process and four random bytes keep
// two files of one second apart.
std::optional<std::string> queueFileName(LogBase& log) {
  static std::atomic<unsigned> counter = 0;
  const QuorvanSysTime now = QuorvanSysTime::getCurrentLocal();
  const uint64_t tick = platform::monotonicMs();
  platform::sleepMs(1);
  uint8_t random[4];
  if (!QuorvanRand::randomBytes(MutableBytes{random, sizeof random}, log)) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "e_%04d%02d%02d_%02d%02d%02d_%06x%03x", now.year, now.month, now.day,
                now.hour, now.minute, now.second, static_cast<unsigned>(tick & 0xFFFFFF), counter++ % 1000);
  std::string name = text + toHex(ByteView{random, sizeof random}) + ".eml";
  return name;
}

// The refusal of signed bytes that the send of the queue file would refuse, before it is written.
bool refuseUnfitForQueue(std::string_view reason, LogBase& log) {
  return log.fail("A signed part holds " + std::string{reason} +
                  " in the bytes that were signed, which SMTP DATA cannot carry as they are; nothing was "
                  "queued.");
}

}  // namespace

std::string ClsMailMan::relvoEncipher(std::string_view password, std::string_view value, LogBase& log) {
  if (value.empty()) return {};
  _qvSymSettings settings = queueCipher(password);
  const std::optional<DataBuffer> sealed = _qvCrypt::encryptAll(CipherId::Aes, settings, asBytes(value), log);
  return sealed ? ContentCoding::encodeBase64(*sealed) : std::string{};
}

// A value that does not decipher becomes empty.
std::string ClsMailMan::relvoDecipher(std::string_view password, std::string_view value, LogBase& log) {
  if (value.empty()) return {};
  const _qvSymSettings settings = queueCipher(password);
  LogNull quiet{log};
  const std::optional<DataBuffer> plain =
      _qvCrypt::decryptAll(CipherId::Aes, settings, ContentCoding::decodeBase64(trimmed(value)), quiet);
  return plain ? std::string{plain->text()} : std::string{};
}

XString ClsMailMan::get_LastSendQFilename() {
  CritSecExitor lock{*this};
  return XString{m_lastSendQFilename};
}

bool ClsMailMan::sendMimeBytesQ(std::string_view from, std::string_view bounce, std::string_view recipients,
                                std::optional<std::string_view> queuePath, ByteView mime, LogBase& log) {
  LogContextExitor context{log, "sendMimeBytesQ"};
  if (!refuseBrokenAddresses({from, bounce, recipients}, log)) return false;
  const std::optional<std::string> readFrom = readSender(from, log);
  const std::optional<std::string> readBounce = readFrom ? readSender(bounce, log) : std::nullopt;
  if (!readBounce) return false;
  from = *readFrom;
  bounce = *readBounce;
  // Nothing is queued that its send refuses: signed bytes that DATA cannot carry as they are, the frames
  // that DATA cannot carry outside a signature left out as the send leaves them out.
  {
    LogNull quiet{log};
    const std::optional<std::string> fitted = mimeFramesForData(asText(mime), quiet);
    if (const std::optional<std::string_view> reason =
            signedBytesUnfitForLines(fitted ? asBytes(*fitted) : mime, LineLimit::Smtp)) {
      m_smtp.failReason = "DataFailure";
      return refuseUnfitForQueue(*reason, log);
    }
  }
  // The file holds the envelope as it will go out: each recipient read from the list, and every address
  // checked as MAIL FROM and RCPT TO check it, so that nothing is queued that the send would refuse.
  SmtpEnvelope envelope;
  if (!readRawRecipients(recipients, envelope.recipients, log)) return false;
  for (const std::string_view path : {from, bounce}) {
    envelope.reversePath = path;
    if (!m_smtp.checkEnvelope(envelope, log)) return false;
  }
  std::string checked;
  for (const std::string& address : envelope.recipients) {
    if (!checked.empty()) checked += ',';
    checked += address;
  }
  autoFixSmtpSettings(m_smtp, log);
  log.logData("smtp_from", from);
  log.logData("smtp_recipients", recipients);
  log.logData("SmtpHost", m_smtp.host);
  log.logDataLong("SmtpPort", m_smtp.port);
  log.logDataBool("SmtpSsl", m_smtp.implicitTls);
  log.logDataBool("StartTLS", m_smtp.startTls);
  log.logDataBool("StartTLSifPossible", m_smtp.startTlsIfPossible);
  m_lastSendQFilename.clear();
  if (m_smtp.startTls && m_smtp.implicitTls)
    (m_smtp.port == 465 ? m_smtp.startTls : m_smtp.implicitTls) = false;

  std::string directory;
  std::string path;
  if (queuePath) {
    const std::string_view given = trimmed(*queuePath);
    if (given.ends_with('/') || FileSys::isDirectory(given)) {
      directory = given;
    } else {
      path = given;
    }
  } else {
    const std::optional<std::string> configured =
        QV_Registry::readProductValue(kCompany, kProduct, "QueueDir", log);
    if (!configured || trimmed(*configured).empty()) {
      return log.fail(
          "Quorvan relvo may not be installed on this computer, or your application may need administrative "
          "privileges to access the registry.");
    }
    directory = trimmed(*configured);
    log.logData("QueueDir", directory);
  }
  if (path.empty()) {
    const std::optional<std::string> name = queueFileName(log);
    if (!name) return log.fail("There is no randomness for a queue file name.");
    if (!directory.ends_with('/')) directory += '/';
    path = directory + *name;
  }

  const std::string password = queuePassword(log);
  MimeHeader header;
  std::vector<std::pair<std::string_view, std::string>> fields = {
      {"x-sendMime", "yes"},
      {"x-from", std::string{from}},
      {"x-bounceAddr", std::string{bounce}},
      {"x-recipients", checked},
      {"x-smtpPort", relvoEncipher(password, std::to_string(m_smtp.port), log)},
      {"x-smtpHost", relvoEncipher(password, m_smtp.host, log)},
      {"x-smtpUsername", relvoEncipher(password, m_smtp.userName, log)},
      {"x-smtpPassword", relvoEncipher(password, m_smtp.password.getUtf8(), log)},
      {"x-smtpDomain", relvoEncipher(password, m_smtp.loginDomain, log)},
      {"x-smtpAuthMethod", relvoEncipher(password, m_smtp.authMethod, log)},
      {"x-sendIndividual", yesNo(m_sendIndividual)},
      {"x-startTls", yesNo(m_smtp.startTls)},
      {"x-ssl", yesNo(m_smtp.implicitTls)},
      {"x-autoGenMsgId", yesNo(m_autoGenMessageId)},
      {"x-clientIpAddr", get_ClientIpAddress().getUtf8()},
      {"x-heloHostname", m_smtp.heloHostname},
      {"x-dsnNotify", m_smtp.dsnNotify},
      {"x-dsnEnvid", m_smtp.dsnEnvid},
      {"x-dsnRet", m_smtp.dsnRet},
  };
  if (get_SocksVersion() != 0) {
    fields.insert(fields.end(),
                  {{"x-socksVersion", std::to_string(get_SocksVersion())},
                   {"x-socksPort", std::to_string(get_SocksPort())},
                   {"x-socksUsername", get_SocksUsername().getUtf8()},
                   {"x-socksPassword", relvoEncipher(password, get_SocksPassword().getUtf8(), log)},
                   {"x-socksHostname", get_SocksHostname().getUtf8()}});
  }
  if (!get_HttpProxyHostname().isEmpty()) {
    fields.insert(fields.end(),
                  {{"x-httpProxyPort", std::to_string(get_HttpProxyPort())},
                   {"x-httpProxyAuthMethod", get_HttpProxyAuthMethod().getUtf8()},
                   {"x-httpProxyUsername", get_HttpProxyUsername().getUtf8()},
                   {"x-httpProxyHostname", get_HttpProxyHostname().getUtf8()},
                   {"x-httpProxyPassword", relvoEncipher(password, get_HttpProxyPassword().getUtf8(), log)}});
  }
  fields.emplace_back(kVersionField, std::string{libraryVersion()});
  MimeHeader shown;
  for (const auto& [name, value] : fields) {
    if (value.empty()) continue;
    (void)header.appendMimeField(name, value, log);
    const bool secret = std::ranges::find(kSecretFields, name) != std::end(kSecretFields);
    (void)shown.appendMimeField(name, secret ? "****" : value, log);
  }
  const std::optional<std::string> fieldLines = header.getMimeHeader({}, 65001, log);
  if (!fieldLines) return false;
  log.logData("RelvoHeaders", shown.getMimeHeader({}, 65001, log).value_or(""));
  const std::string block = *fieldLines + "\r\n";
  m_lastSendQFilename = path;
  log.logData("SendQFilename", path);

  // The service may pick a file up as soon as it has its name, so it gets it only when it is whole.
  const std::string partial = path + ".part";
  if (!FileSys::writeFileWithHeader(partial, asBytes(block), mime, log) ||
      !FileSys::moveFileReplace(partial, path, log)) {
    LogNull quiet{log};
    (void)FileSys::deleteFile(partial, quiet);
    return log.fail("Failed to write EML file.");
  }
  log.logInfo("Successfully wrote .eml to queue directory");
  return true;
}

bool ClsMailMan::sendQ(ClsEmail& email, std::optional<std::string_view> queuePath, LogBase& log) {
  // SmtpFailReason tells of this call alone, as it does for a send.
  m_smtp.failReason = "Success";
  const bool queued = queueEmail(email, queuePath, log);
  m_smtp.setFailReasonFromResult(queued);
  return queued;
}

bool ClsMailMan::queueEmail(ClsEmail& email, std::optional<std::string_view> queuePath, LogBase& log) {
  log.clearLastJsonData();
  Email2* model = email.model();
  if (!model) return log.fail("Internal email is null");
  if (!refuseUnsendableAddress(email, log)) return false;
  // A queue file holds one message to one list of recipients; SendEmail sends one to each entry of a
  // distribution list, which the queue cannot give.
  if (!email.get_FileDistList().isEmpty()) {
    m_smtp.failReason = "InvalidSetting";
    return log.fail(
        "The e-mail names a distribution list (FileDistList), which a queue file cannot hold; nothing "
        "was queued.");
  }
  std::optional<std::string> messageId;
  const std::unique_ptr<Email2> copy = createEmailForSending(email, messageId, log);
  if (!copy)
    return log.fail(queuePath ? "Failed to prepare email for sending. (1)"
                              : "Failed to prepare email for SendQ");
  const HeaderSignedWriteScope writing;
  // Nothing is queued that SendEmail refuses: signed bytes that DATA cannot carry as they are.
  if (const std::optional<UnfitSignedPart> unfit = copy->signedPartUnfitForLines(log)) {
    m_smtp.failReason = "DataFailure";
    log.logData("inPartOfType", unfit->type);
    return refuseUnfitForQueue(unfit->reason, log);
  }
  std::string mime;
  // What SendEmail would put into DATA, the frames that DATA cannot carry left out.
  std::string unfitField;
  if (!copy->assembleMimeBody(
          mime, {.excludedFieldPrefix = "QVX-", .framesForData = true, .unfitField = &unfitField}, log)) {
    if (!unfitField.empty()) m_smtp.failReason = "DataFailure";
    return false;
  }
  std::string from = model->from().m_address;
  from = std::string{trimmed(Email2::mergedAddress(email.replacePatterns(), from))};
  // The sender's word without '@' is a name, as SendEmail takes it.
  if (!containsChar(from, '@') && !breaksSmtpLine(from)) from.clear();
  // The reverse path as SendEmail reads it, merged.
  std::string bounce = email.getReversePath();
  // A bounce address that the merge empties is passed over, as an empty one is.
  if (bounce.empty()) bounce = from;
  std::string recipients;
  for (const std::string& address : email.getAllRecipients(log)) {
    if (!recipients.empty()) recipients += ',';
    recipients += address;
  }
  if (queuePath) {
    log.logData("fromAddress", from);
    log.logData("bounceAddress", bounce);
    log.logData("sbRecipients", recipients);
  }
  if (recipients.empty()) {
    m_smtp.failReason = "NoRecipients";
    return log.fail(queuePath ? "The email has no TO, CC, or BCC recipients.."
                              : "The email has no TO, CC, or BCC recipients.");
  }
  if (!sendMimeBytesQ(from, bounce, recipients, queuePath, asBytes(mime), log)) return false;
  keepSentMessageId(email, messageId, log);
  return true;
}

bool ClsMailMan::SendQ(ClsEmail& email) {
  MethodFrame call{*this, "SendQ"};
  CritSecExitor emailLock{email};
  return call.finish(sendQ(email, std::nullopt, call.log()));
}

bool ClsMailMan::SendQ2(ClsEmail& email, const XString& queueDir) {
  MethodFrame call{*this, "SendQ2"};
  CritSecExitor emailLock{email};
  return call.finish(sendQ(email, queueDir.getUtf8(), call.log()));
}

bool ClsMailMan::SendMimeQ(const XString& from, const XString& recipients, const XString& mime) {
  MethodFrame call{*this, "SendMimeQ"};
  const std::optional<std::string> sent = mimeTextBytes(mime, call.log());
  if (!sent) return call.fail();
  return call.finish(sendMimeBytesQ(from.getUtf8(), from.getUtf8(), recipients.getUtf8(), std::nullopt,
                                    asBytes(*sent), call.log()));
}

bool ClsMailMan::SendMimeBytesQ(const XString& from, const XString& recipients, ByteView mime) {
  MethodFrame call{*this, "SendMimeBytesQ"};
  return call.finish(
      sendMimeBytesQ(from.getUtf8(), from.getUtf8(), recipients.getUtf8(), std::nullopt, mime, call.log()));
}

Ref<ClsEmail> ClsMailMan::LoadQueuedEmail(const XString& path) {
  MethodFrame call{*this, "LoadQueuedEmail"};
  LogBase& log = call.log();
  const auto email = makeRef<ClsEmail>();
  if (!email->LoadEml(path) || !email->model()) {
    log.logError("Failed to load EML file to create email object.");
    log.logData("filename", path.getUtf8());
    return call.fail();
  }
  Email2& model = *email->model();
  const auto take = [&](std::string_view name) {
    std::string value = model.getHeaderField(name).value_or("");
    model.removeHeaderField(name, log);
    return value;
  };
  const std::string password = queuePassword(log);
  const auto secret = [&](std::string_view name) { return relvoDecipher(password, take(name), log); };
  (void)take("x-sendMime");
  (void)take("x-from");
  const std::string recipients = take("x-recipients");
  const std::string host = secret("x-smtpHost");
  const std::string port = secret("x-smtpPort");
  const std::string user = secret("x-smtpUsername");
  XString smtpPassword = XString::secure();
  smtpPassword.setVerbatim(secret("x-smtpPassword"));
  const std::string domain = secret("x-smtpDomain");
  const std::string authMethod = secret("x-smtpAuthMethod");
  const std::string bounce = take("x-bounceAddr");
  log.logData("SmtpHost", host);
  log.logData("SmtpPort", port);
  log.logData("SmtpLogin", withLoginPasswordMasked(user));
  log.logData("SmtpDomain", domain);
  if (take("x-startTls") == "yes") m_smtp.startTls = true;
  if (take("x-ssl") == "yes") m_smtp.implicitTls = true;
  if (take("x-autoGenMsgId") == "no") m_autoGenMessageId = false;
  (void)take("x-sendIndividual");
  if (!bounce.empty()) email->put_BounceAddress(bounce);

  put_SmtpHost(host);
  if (const int number = std::atoi(port.c_str()); number != 0) m_smtp.port = number;
  put_SmtpAuthMethod(authMethod);
  put_SmtpUsername(user);
  put_SmtpPassword(smtpPassword);
  put_SmtpLoginDomain(domain);
  smtpPassword.secureClear();

  // The Bcc recipients are in the envelope list only.
  const std::vector<std::string> known = model.getSmtpRecipients();
  for (const _qvEmailAddress& address : _qvEmailAddress::parseEmailAddressList(recipients, log)) {
    if (address.m_address.empty()) continue;
    const bool present = std::ranges::any_of(
        known, [&](const std::string& k) { return equalsIgnoreCase(k, address.m_address); });
    if (present) continue;
    if (log.isVerbose()) log.logData("restoreBcc", address.m_address);
    (void)email->AddBcc(XString{address.m_friendlyName}, XString{address.m_address});
  }
  return call.finish(email);
}

// The bytes of a queue file, sent with the settings that it carries.
bool ClsMailMan::relvo_send(ByteView bytes, SocketParams& sp, LogBase& log) {
  LogContextExitor context{log, "relvo_send"};
  m_smtp.failReason = "Failed";
  const std::string_view text = asText(bytes);
  const size_t version = text.find(kVersionField);
  const size_t lineEnd = version == std::string_view::npos ? version : text.find('\n', version);
  if (lineEnd == std::string_view::npos || text.size() - (lineEnd + 1) < 20) return false;
  MimeHeader header;
  header.loadMimeHeaderText(std::string{text.substr(0, lineEnd + 1)} + "\r\n", {}, log);
  const auto field = [&](std::string_view name) {
    return std::string{header.getMimeFieldUtf8(name).value_or("")};
  };
  const std::string password = queuePassword(log);
  const auto secret = [&](std::string_view name) { return relvoDecipher(password, field(name), log); };
  const std::string from = field("x-from");
  const std::string recipients = field("x-recipients");
  std::string bounce = field("x-bounceAddr");
  if (bounce.empty()) bounce = from;
  log.logData("sbFrom", from);
  log.logData("sbRecipients", recipients);
  log.logData("sbBounceAddr", bounce);
  if (!refuseBrokenAddresses({from, bounce, recipients}, log)) return false;

  if (header.hasField("x-httpProxyHostname")) {
    put_HttpProxyHostname(XString{field("x-httpProxyHostname")});
    put_HttpProxyPort(std::atoi(field("x-httpProxyPort").c_str()));
    put_HttpProxyAuthMethod(XString{field("x-httpProxyAuthMethod")});
    put_HttpProxyUsername(XString{field("x-httpProxyUsername")});
    put_HttpProxyPassword(XString{secret("x-httpProxyPassword")});
  } else {
    put_HttpProxyAuthMethod("");
    put_HttpProxyHostname("");
    put_HttpProxyPassword("");
    put_HttpProxyPort(0);
  }
  if (header.hasField("x-socksVersion")) {
    put_SocksVersion(std::atoi(field("x-socksVersion").c_str()));
    put_SocksPort(std::atoi(field("x-socksPort").c_str()));
    put_SocksHostname(XString{field("x-socksHostname")});
    put_SocksUsername(XString{field("x-socksUsername")});
    put_SocksPassword(XString{secret("x-socksPassword")});
  } else {
    put_SocksHostname("");
    put_SocksUsername("");
    put_SocksPassword("");
    put_SocksPort(0);
    put_SocksVersion(0);
  }
  const std::string host = secret("x-smtpHost");
  const std::string port = secret("x-smtpPort");
  const std::string user = secret("x-smtpUsername");
  log.logData("sbHost", host);
  log.logData("sbPort", port);
  log.logData("sbLogin", withLoginPasswordMasked(user));
  put_SmtpHost(host);
  m_smtp.port = std::atoi(port.c_str());
  m_smtp.startTls = field("x-startTls") == "yes";
  m_smtp.implicitTls = field("x-ssl") == "yes";
  put_ClientIpAddress(XString{field("x-clientIpAddr")});
  m_smtp.heloHostname = field("x-heloHostname");
  m_smtp.dsnNotify = field("x-dsnNotify");
  m_smtp.dsnEnvid = field("x-dsnEnvid");
  m_smtp.dsnRet = field("x-dsnRet");
  XString smtpPassword = XString::secure();
  smtpPassword.setVerbatim(secret("x-smtpPassword"));
  put_SmtpPassword(smtpPassword);
  smtpPassword.secureClear();
  put_SmtpUsername(XString{user});
  put_SmtpAuthMethod(XString{secret("x-smtpAuthMethod")});
  put_SmtpLoginDomain(XString{secret("x-smtpDomain")});

  m_badAddresses.clear();
  m_sentTo.clear();
  SmtpEnvelope envelope;
  envelope.pipelining = m_pipelining;
  envelope.reversePath = !bounce.empty() && !equalsIgnoreCase(bounce, from) ? bounce : from;
  for (const _qvEmailAddress& address : _qvEmailAddress::parseEmailAddressList(recipients, log)) {
    if (!trimmed(address.m_address).empty()) envelope.recipients.push_back(address.m_address);
  }
  log.logData("mail_from", envelope.reversePath);
  log.logData("rcpt_recipients", recipients);
  if (envelope.recipients.empty()) {
    m_smtp.failReason = "NoRecipients";
    return log.fail("No valid SMTP recipients");
  }
  m_smtp.failReason = "Success";
  const bool ok = sendEnvelope(envelope, bytes.subspan(lineEnd + 1), sp, log);
  m_smtp.setFailReasonFromResult(ok);
  return ok;
}

}  // namespace quorvan
