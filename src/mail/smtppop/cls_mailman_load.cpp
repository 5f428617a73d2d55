// E-mails from files and text, the mail exchangers of a domain, and the keys and passwords that scripts
// hand over as objects.
#include "basics/cls_string_array.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/url_object.h"
#include "crypto/secure/cls_secure_string.h"
#include "files/fs/file_sys.h"
#include "files/time/date_parser.h"
#include "mail/smtppop/cls_mailman.h"
#include "mime/cls_email.h"
#include "mime/cls_email_bundle.h"
#include "mime/email2.h"
#include "mime/mime_message.h"
#include "mime/mime_text.h"
#include "net/socket/dns_records.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_xml_cert_vault.h"
#include "pki/x509/system_certs.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

// NUL bytes of the header part become spaces.
void blankHeaderNuls(std::string& mime) {
  size_t end = mime.find("\r\n\r\n");
  if (end == std::string::npos) end = mime.find("\n\n");
  if (end == std::string::npos) end = mime.size();
  std::replace(mime.begin(), mime.begin() + static_cast<std::ptrdiff_t>(end), '\0', ' ');
}

// The messages of an mbox file: each line that begins with "From ", after a LF or a CR LF (not a lone CR),
// starts a message. That separator line is not part of the message, and neither is the blank line that a
// writer of mbox puts before the next one and at the end of the file (RFC 4155): the message keeps the line
// end of its own last line. A first line that is no separator stays. Every other byte is the message's as it
// stands in the file, its line ends and NULs included, for the MIME loader to read as it reads a file of one
// message: a binary body, or text in UTF-16, holds bytes that are no line ends.
std::vector<std::string_view> splitMessages(std::string_view file) {
  const auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
  // The length of the line end that `text` ends with: CR LF, LF or CR.
  const auto lineEndBefore = [&](std::string_view text) -> size_t {
    if (text.ends_with("\r\n")) return 2;
    return !text.empty() && isLineEnd(text.back()) ? 1 : 0;
  };
  constexpr std::string_view kFrom = "From ";
  std::vector<size_t> starts{0};
  // A separator follows a LF (CR LF included), as mbox readers take it: a CR alone is a byte of the body
  // (binary data holds them), so that "From " after it starts no message.
  for (size_t at = file.find(kFrom, 1); at != file.npos; at = file.find(kFrom, at + 1))
    if (file[at - 1] == '\n') starts.push_back(at);

  std::vector<std::string_view> messages;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : file.size();
    std::string_view message = file.substr(starts[i], end - starts[i]);
    if (message.starts_with(kFrom)) {
      const size_t lineEnd = message.find_first_of("\r\n");
      message = lineEnd == message.npos
                    ? std::string_view{}
                    : message.substr(lineEnd + (message.substr(lineEnd).starts_with("\r\n") ? 2 : 1));
    }
    const size_t last = lineEndBefore(message);
    if (last > 0 && lineEndBefore(message.substr(0, message.size() - last)) > 0) message.remove_suffix(last);
    if (!message.empty()) messages.push_back(message);
  }
  return messages;
}

}  // namespace

bool ClsMailMan::get_ResetDateOnLoad() {
  return m_resetDateOnLoad;
}

void ClsMailMan::put_ResetDateOnLoad(bool on) {
  m_resetDateOnLoad = on;
}

Ref<ClsEmail> ClsMailMan::emailFromMime(std::string_view mime, bool unwrap, bool resetDate, LogBase& log) {
  MimeMessage2 parsed;
  if (!parsed.loadMimeDb(asBytes(mime), log)) return nullptr;
  Email2::splitLoneAttachmentOnLoad(parsed, log);
  const auto common = makeRef<_qvEmailCommon>();
  common->m_certs = certs();
  std::unique_ptr<Email2> email =
      Email2::createFromMimeObject(common, parsed, true, unwrap, log, asBytes(mime));
  if (!email) return nullptr;
  if (resetDate) email->setDate(_qvDateParser::generateCurrentDateRFC822(), log);
  return ClsEmail::createNewCls(std::move(email));
}

Ref<ClsEmail> ClsMailMan::LoadEml(const XString& path) {
  MethodFrame call{*this, "LoadEml"};
  LogBase& log = call.log();
  log.clearLastJsonData();
  const std::optional<DataBuffer> bytes = FileSys::readEntireFile(path, log);
  std::string mime =
      bytes ? std::string{ClsEmail::withoutByteOrderMark(bytes->view(), log).text()} : std::string{};
  if (bytes && log.hasOption("RemoveHdrNulls")) blankHeaderNuls(mime);
  Ref<ClsEmail> email = bytes ? emailFromMime(mime, m_autoUnwrapSecurity, false, log) : nullptr;
  if (!email) {
    log.logData("filename", path);
    return call.fail("Failed to load EML file to create email object.");
  }
  return call.finish(email);
}

Ref<ClsEmail> ClsMailMan::LoadMime(const XString& mime) {
  MethodFrame call{*this, "LoadMime"};
  call.log().clearLastJsonData();
  const std::string bytes = mimeTextToLoad(mime.view(), call.log()).value_or(std::string{mime.view()});
  return call.finish(loadMime2(bytes, call.log()));
}

Ref<ClsEmail> ClsMailMan::loadMime2(std::string_view mime, LogBase& log) {
  LogContextExitor context{log, "loadMime2"};
  Ref<ClsEmail> email = emailFromMime(mime, true, m_resetDateOnLoad, log);
  if (!email) return log.fail("Failed to create email object from MIME string");
  return email;
}

Partial<Ref<ClsEmailBundle>> ClsMailMan::LoadMbx(const XString& path) {
  MethodFrame call{*this, "LoadMbx"};
  LogBase& log = call.log();
  log.clearLastJsonData();
  Partial<Ref<ClsEmailBundle>> loaded = loadMbxImpl(path.view(), log);
  if (!loaded.value) return {nullptr, call.fail()};
  loaded.succeeded = call.finish(loaded.succeeded);
  return loaded;
}

// A message that cannot be made into an e-mail is left out of the bundle, which is then short of it: the
// bundle comes back with the others, and the call fails.
Partial<Ref<ClsEmailBundle>> ClsMailMan::loadMbxImpl(std::string_view path, LogBase& log) {
  log.logData("mbxFilename", path);
  if (!m_filter.empty()) log.logData("filter", m_filter);
  Ref<ClsEmailBundle> bundle = makeRef<ClsEmailBundle>();
  // A mailbox that does not exist yet holds no mail; one that cannot be read is an error.
  if (!FileSys::fileExists(path)) {
    log.logInfo("The mailbox file does not exist.");
    return {bundle, true};
  }
  const std::optional<DataBuffer> file = FileSys::readEntireFile(path, log);
  if (!file) return {nullptr, log.fail("Failed to read the mailbox file.")};
  bool complete = true;
  int64_t position = 0;
  for (const std::string_view mime : splitMessages(file->text())) {
    ++position;
    Ref<ClsEmail> email = emailFromMime(mime, true, m_resetDateOnLoad, log);
    if (!email) {
      log.logError("The message at this position of the mailbox could not be loaded, and is left out.");
      log.logDataLong("messagePosition", position);
      complete = false;
      continue;
    }
    if (!passesFilter(*email, log)) continue;
    bundle->injectEmail(email);
  }
  log.logDataLong("numEmails", bundle->get_MessageCount());
  return {bundle, complete};
}

Ref<ClsEmail> ClsMailMan::LoadXmlEmail(const XString& path) {
  MethodFrame call{*this, "LoadXmlEmail"};
  call.log().clearLastJsonData();
  Ref<ClsEmail> email = makeRef<ClsEmail>();
  if (!email->LoadXml(path)) {
    call.log().logData("path", path);
    call.log().logError(email->get_LastErrorText());
    return call.fail("Failed to load XML email");
  }
  return call.finish(email);
}

Ref<ClsEmail> ClsMailMan::LoadXmlEmailString(const XString& xml) {
  MethodFrame call{*this, "LoadXmlEmailString"};
  call.log().clearLastJsonData();
  Ref<ClsEmail> email = makeRef<ClsEmail>();
  if (!email->LoadXmlString(xml)) {
    call.log().logError(email->get_LastErrorText());
    return call.fail("Failed to load XML email");
  }
  return call.finish(email);
}

// `Filter` and `ResetDateOnLoad` act on each e-mail of the bundle as it loads.
Ref<ClsEmailBundle> ClsMailMan::bundleFromXml(ClsEmailBundle& loaded, LogBase& log) {
  if (m_filter.empty() && !m_resetDateOnLoad) return Ref<ClsEmailBundle>{&loaded};
  Ref<ClsEmailBundle> bundle = makeRef<ClsEmailBundle>();
  for (int i = 0; i < loaded.get_MessageCount(); ++i) {
    Ref<ClsEmail> email = loaded.GetEmail(i);
    if (!email || !email->model() || !passesFilter(*email, log)) continue;
    if (m_resetDateOnLoad) email->model()->setDate(_qvDateParser::generateCurrentDateRFC822(), log);
    bundle->injectEmail(email);
  }
  return bundle;
}

Ref<ClsEmailBundle> ClsMailMan::LoadXmlFile(const XString& path) {
  MethodFrame call{*this, "LoadXmlFile"};
  call.log().clearLastJsonData();
  call.log().logData("path", path);
  Ref<ClsEmailBundle> loaded = makeRef<ClsEmailBundle>();
  if (!loaded->LoadXml(path)) {
    call.log().logError(loaded->get_LastErrorText());
    return call.fail("Failed to load the XML e-mail bundle.");
  }
  return call.finish(bundleFromXml(*loaded, call.log()));
}

Ref<ClsEmailBundle> ClsMailMan::LoadXmlString(const XString& xml) {
  MethodFrame call{*this, "LoadXmlString"};
  call.log().clearLastJsonData();
  Ref<ClsEmailBundle> loaded = makeRef<ClsEmailBundle>();
  if (!loaded->LoadXmlString(xml)) {
    call.log().logError(loaded->get_LastErrorText());
    return call.fail("Failed to load the XML e-mail bundle.");
  }
  return call.finish(bundleFromXml(*loaded, call.log()));
}

std::optional<XString> ClsMailMan::MxLookup(const XString& emailAddress) {
  MethodFrame call{*this, "MxLookup"};
  LogBase& log = call.log();
  log.clearLastJsonData();
  log.logData("emailAddr", emailAddress);
  const std::optional<std::string> host = getBestMxHost(emailAddress.view(), log);
  if (!host) return call.fail();
  if (host->empty()) return call.fail("The domain has no MX record.");
  log.logData("hostname", withPasswordsMasked(*host));
  return call.finish(std::optional<XString>{XString{*host}});
}

Ref<ClsStringArray> ClsMailMan::MxLookupAll(const XString& emailAddress) {
  MethodFrame call{*this, "MxLookupAll"};
  LogBase& log = call.log();
  log.clearLastJsonData();
  log.logData("emailAddr", emailAddress);
  const std::optional<std::vector<MxRecord>> records = getAllMxHosts(emailAddress.view(), log);
  if (!records) return call.fail();
  if (records->empty()) return call.fail("The domain has no MX record.");
  Ref<ClsStringArray> hosts = makeRef<ClsStringArray>();
  for (const MxRecord& record : *records) hosts->appendUtf8(record.exchange);
  return call.finish(hosts);
}

bool ClsMailMan::SetDecryptCert2(ClsCert& cert, ClsPrivateKey& key) {
  MethodFrame call{*this, "SetDecryptCert2"};
  if (!key.key().isPrivateKey()) return call.fail("Invalid private key.");
  if (!cert.setPrivateKey(key.key(), call.log())) return call.fail();
  const Ref<Certificate> added = getSystemCerts().addCertificate(cert.getCertificate(), call.log());
  mergeSysCerts(cert, call.log());
  return call.finish(static_cast<bool>(added));
}

bool ClsMailMan::UseCertVault(ClsXmlCertVault& vault) {
  MethodFrame call{*this, "UseCertVault"};
  call.log().clearLastJsonData();
  return call.finish(vault.addTo(getSystemCerts(), call.log()));
}

bool ClsMailMan::SetPassword(const XString& protocol, ClsSecureString& password) {
  MethodFrame call{*this, "SetPassword"};
  std::optional<XString> text = password.getSecStringX(call.log());
  if (!text) return call.fail();
  if (containsSubstringNoCase(protocol.view(), "pop"))
    put_PopPassword(*text);
  else
    put_SmtpPassword(*text);
  text->secureClear();
  return call.finish(true);
}

}  // namespace quorvan
