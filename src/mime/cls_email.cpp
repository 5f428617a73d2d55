#include "mime/cls_email.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "files/time/sys_time.h"
#include "mime/email2.h"
#include "mime/email_address.h"
#include "mime/header_line.h"
#include "pki/x509/system_certs.h"
#include "runtime/method_frame.h"
#include "runtime/partial.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// A list that semicolons alone separate, with commas in their place: those of a quoted name, a comment or
// an address in brackets are part of their entry, and stay.
std::string withSemicolonsAsCommas(std::string_view list) {
  std::string out{list};
  bool quoted = false;
  int comments = 0;
  bool bracketed = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if ((quoted || comments > 0) && c == '\\') {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (c == '(') {
      ++comments;
    } else if (comments > 0) {
      comments -= c == ')' ? 1 : 0;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<' || c == '>') {
      bracketed = c == '<';
    } else if (c == ';' && !bracketed) {
      out[i] = ',';
    }
  }
  return out;
}

// The quiet frame of a property or a small reader: "No internal email object" when there is none.
#define QV_EMAIL_OR(fallback) \
  if (!m_email) {             \
    return fallback;          \
  }

std::optional<XString> textOr(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return XString{std::move(*text)};
}

// Line breaks would start header lines of their own, so they are taken out of what goes into a field.
std::string oneLine(std::string_view text) {
  std::string line{text};
  removeAnyOf(line, "\r\n");
  return line;
}

// An address as a script reads it: in UTF-8, without encoded words, the name quoted where its characters
// would pass for the syntax of an address.
std::string readableAddress(_qvEmailAddress address, LogBase& log) {
  if (containsSubstring(address.m_friendlyName, "=?"))
    address.m_friendlyName = ContentCoding::QB_DecodeToUtf8(address.m_friendlyName, log);
  // A line break that an encoded word gave the name is text of it, kept as `GetTo` keeps it.
  if (containsAnyOf(address.m_friendlyName, lineBreakChars)) return address.quotedText();
  return address.emitSingleAsMimeField({.encode8bitNames = false}, log).value_or(address.m_address);
}

// The text of an address field, decoded when it holds encoded words, address by address. A group is decoded
// as it stands, since a list of mailboxes cannot write it again.
std::string readableAddressField(std::string_view text) {
  LogNull quiet;
  if (!containsSubstring(text, "=?")) return std::string{text};
  // A field that the setters' reading refuses is given as it stands, as the From getter gives one: decoded,
  // `N <=?utf-8?q?evil?=@evil.test>` would read as a mailbox that is not in it.
  if (EmailAddresses::refusesAddressText(text)) return std::string{text};
  if (!_qvEmailAddress::holdsGroup(text)) {
    std::vector<_qvEmailAddress> list;
    if (std::ranges::count(text, '@') > 1) {
      list = _qvEmailAddress::parseEmailAddressList(text, quiet);
    } else if (auto address = _qvEmailAddress::loadSingleEmailAddr(text, quiet)) {
      list.push_back(std::move(*address));
    }
    const auto hasAddress = [](const _qvEmailAddress& entry) { return !entry.m_address.empty(); };
    if (!list.empty() && std::ranges::all_of(list, hasAddress)) {
      std::string out;
      for (_qvEmailAddress& entry : list) {
        if (!out.empty()) out += ", ";
        out += readableAddress(std::move(entry), quiet);
      }
      return out;
    }
    // A name alone stays a name: what its words stand for, given bare, could read as an address
    // (`=?utf-8?q?evil=40evil.test?=` as evil@evil.test) or as a name and one (`Eve <evil@evil.test>`), so
    // such a name is given quoted, as a reader of the field takes it.
    if (!EmailAddresses::holdsAtOutsideWords(text) &&
        !containsChar(EmailAddresses::readMergedAddress(text), '@')) {
      std::string name = ContentCoding::QB_DecodeToUtf8(text, quiet);
      if (!containsAnyOf(name, "\"()<>[]:;@\\,")) return name;
      std::string quoted = "\"";
      for (const char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      return quoted + '"';
    }
  }
  return ContentCoding::QB_DecodeToUtf8(text, quiet);
}

const _qvEmailAddress* addressAt(const std::vector<_qvEmailAddress>& list, int index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? &list[static_cast<size_t>(index)] : nullptr;
}

// A recipient's entry as it stands in its field, where the setters' reading refuses the field, which then
// goes out as it came: read as a mailbox, it would name one that is not in it (`N <N a@example.test>` as
// "NN"), as the From getter gives such a field as it stands.
std::optional<std::string> refusedEntry(const Email2& email, std::string_view name, size_t count, int index) {
  const std::optional<std::string> field = email.getHeaderField(name);
  if (!field || breaksSmtpLine(*field) || _qvEmailAddress::holdsGroup(*field) ||
      !EmailAddresses::refusesAddressText(*field))
    return std::nullopt;
  const std::vector<std::string_view> entries = _qvEmailAddress::listEntries(*field);
  if (entries.size() != count || index < 0 || static_cast<size_t>(index) >= count) return std::nullopt;
  return std::string{trimmed(entries[static_cast<size_t>(index)])};
}

}  // namespace

ClsEmail::ClsEmail() : m_certs{makeRef<SystemCerts>()} {
  LogNull quiet;
  Ref<_qvEmailCommon> common = makeRef<_qvEmailCommon>();
  common->m_certs = m_certs;
  m_email = Email2::createEmail(common, quiet);
}

ClsEmail::~ClsEmail() = default;

Ref<ClsEmail> ClsEmail::createNewCls(std::unique_ptr<Email2> email) {
  if (!email) return nullptr;
  Ref<ClsEmail> object = makeRef<ClsEmail>();
  if (email->common()) email->common()->m_certs = object->m_certs;
  object->m_email = std::move(email);
  return object;
}

// A loaded message needs no empty one made first.
ClsEmail::ClsEmail(Ref<SystemCerts> certs, std::unique_ptr<Email2> email)
    : m_email{std::move(email)}, m_certs{std::move(certs)} {}

Ref<ClsEmail> ClsEmail::createFromMime(std::string_view mime, const Ref<SystemCerts>& certs, LogBase& log) {
  Ref<_qvEmailCommon> common = makeRef<_qvEmailCommon>();
  common->m_certs = certs;
  auto email = Email2::createFromMimeText(common, mime, true, log);
  if (!email) return log.fail("Failed to create email object from MIME text");
  return Ref<ClsEmail>{new ClsEmail{certs, std::move(email)}};
}

Ref<ClsEmail> ClsEmail::loadedFromMime(ByteView mime, const Ref<SystemCerts>& certs, LogBase& log) {
  Ref<ClsEmail> email{new ClsEmail{certs, nullptr}};
  if (!email->loadMime(mime, log)) return nullptr;
  return email;
}

Ref<ClsEmail> ClsEmail::createFromMimeObject(MimeMessage2& mime, const Ref<SystemCerts>& certs,
                                             LogBase& log) {
  Ref<_qvEmailCommon> common = makeRef<_qvEmailCommon>();
  common->m_certs = certs;
  auto email = Email2::createFromMimeObject(common, mime, true, true, log);
  if (!email) return nullptr;
  return Ref<ClsEmail>{new ClsEmail{certs, std::move(email)}};
}

Ref<_qvEmailCommon> ClsEmail::freshCommon() const {
  Ref<_qvEmailCommon> common = makeRef<_qvEmailCommon>();
  common->m_certs = m_certs;
  return common;
}

bool ClsEmail::install(std::unique_ptr<Email2> email) {
  if (!email) return false;
  m_email = std::move(email);
  return true;
}

// Header and sender.

XString ClsEmail::get_Subject() const {
  QV_EMAIL_OR({});
  return m_email->getHeaderField("Subject").value_or("");
}

Refusal ClsEmail::put_Subject(const XString& subject) {
  LightFrame call{*this, "put_Subject"};
  const auto line = headerLineValue(subject.view());
  if (!line) return {std::string{kHeaderLineBreakRefusal}};
  if (m_email) (void)m_email->setHeaderField("Subject", *line, call.log());
  return {};
}

XString ClsEmail::get_From() const {
  QV_EMAIL_OR({});
  LogNull quiet;
  const std::string& address = m_email->from().m_address;
  if (address.empty()) {
    // A field that the From setter's reading refuses is given as it stands: decoded, or read as a mailbox,
    // it would name one that is not in it.
    std::string field = m_email->getFromFull(quiet);
    return XString{EmailAddresses::refusesAddressText(field, true) ? field : readableAddressField(field)};
  }
  if (breaksSmtpLine(address)) return XString{address};
  // A From of several mailboxes is given whole: its first alone would show one sender where the field names
  // more.
  if (const std::optional<std::string> field = m_email->getHeaderField("From");
      field && !breaksSmtpLine(*field) && !_qvEmailAddress::holdsGroup(*field)) {
    const std::optional<std::vector<_qvEmailAddress>> list =
        EmailAddresses::readMailboxList(*field, quiet, EmailAddresses::Unmailable::kept);
    if (list && list->size() > 1) return XString{readableAddressField(*field)};
  }
  return XString{readableAddress(m_email->from(), quiet)};
}

void ClsEmail::put_From(const XString& from) {
  LightFrame call{*this, "put_From"};
  // A group, which is no single mailbox, leaves the sender as it was, and says so.
  if (m_email) put_LastMethodSuccess(m_email->setFrom(from, call.log()));
}

XString ClsEmail::get_FromAddress() const {
  QV_EMAIL_OR({});
  return XString{m_email->from().m_address};
}

void ClsEmail::put_FromAddress(const XString& address) {
  LightFrame call{*this, "put_FromAddress"};
  // A text that names no sender's address leaves the sender as it was, and says so.
  if (m_email) put_LastMethodSuccess(m_email->setFromAddress(address, call.log()));
}

XString ClsEmail::get_FromName() const {
  QV_EMAIL_OR({});
  return XString{m_email->getFromName()};
}

Refusal ClsEmail::put_FromName(const XString& name) {
  LightFrame call{*this, "put_FromName"};
  const auto line = headerLineValue(name.view());
  if (!line) return {std::string{kHeaderLineBreakRefusal}};
  if (m_email) m_email->setFromName(*line, call.log());
  return {};
}

XString ClsEmail::get_ReplyTo() const {
  QV_EMAIL_OR({});
  LogNull quiet;
  const std::string replyTo = m_email->getHeldField("Reply-To", quiet).value_or("");
  return XString{breaksSmtpLine(replyTo) ? replyTo : readableAddressField(replyTo)};
}

void ClsEmail::put_ReplyTo(const XString& replyTo) {
  LightFrame call{*this, "put_ReplyTo"};
  // A text that the recipient setters refuse leaves the field as it was, and says so.
  if (m_email) put_LastMethodSuccess(m_email->setReplyTo(replyTo, call.log()));
}

// The header is written as the MIME writer writes it, and refused where that writer refuses the message.
std::optional<XString> ClsEmail::get_Header() {
  QV_EMAIL_OR(XString{});
  LightFrame call{*this, "Header"};
  std::optional<std::string> header = m_email->getHeaderText(call.log());
  put_LastMethodSuccess(header.has_value());
  if (!header) return std::nullopt;
  // Bytes that are text in no charset read as U+FFFD, as GetMime shows them.
  return XString{shownMime(std::move(*header), call.log())};
}

XString ClsEmail::get_Charset() const {
  QV_EMAIL_OR({});
  // The message's charset by the label that its body goes out under.
  const _qvCharset& held = m_email->common()->m_charset;
  std::string label = m_email->bodyLabel(held.getCodePage());
  return XString{label.empty() ? std::string{held.getName()} : std::move(label)};
}

Refusal ClsEmail::put_Charset(const XString& charset) {
  LightFrame call{*this, "put_Charset"};
  const auto line = headerLineValue(charset.view());
  if (!line) return {std::string{kHeaderLineBreakRefusal}};
  if (!m_email) return {};
  _qvCharset& held = m_email->common()->m_charset;
  const int before = held.getCodePage();
  // The charset that the getter reads, set again, is no change: '' where the message has none, which would
  // otherwise read as the ANSI charset and take the text set after it.
  if (trimmed(*line).empty() && before == codepage::kNone) return {};
  // A name that chooses no charset ("default", "x-user-defined", in any case) chooses UTF-8, in which the
  // text is written, as a Mime part's Charset does.
  if (!held.setByNameForText(*line)) call.log().logError("Unknown charset.");
  m_email->common()->m_charsetNamedByBody = false;
  if (held.getCodePage() != before) {
    m_email->common()->m_charsetChanged = true;
    m_email->readHeldUsAsciiAsTextAtAnyDepth(call.log());
  }
  m_email->common()->m_charsetChosen = true;
  return {};
}

int ClsEmail::get_NumHeaderFields() const {
  QV_EMAIL_OR(0);
  return static_cast<int>(m_email->currentHeader().getNumFields());
}

XString ClsEmail::get_Mailer() const {
  QV_EMAIL_OR({});
  return m_email->getHeaderField("X-Mailer").value_or("");
}

Refusal ClsEmail::put_Mailer(const XString& mailer) {
  LightFrame call{*this, "put_Mailer"};
  const auto line = headerLineValue(mailer.view());
  if (!line) return {std::string{kHeaderLineBreakRefusal}};
  if (m_email) (void)m_email->setHeaderField("X-Mailer", *line, call.log());
  return {};
}

XString ClsEmail::get_EmailDateStr() const {
  QV_EMAIL_OR({});
  return m_email->getHeaderField("Date").value_or("");
}

void ClsEmail::put_EmailDateStr(const XString& date) {
  LightFrame call{*this, "put_EmailDateStr"};
  if (!m_email) return;
  const auto line = headerLineValue(date.view());
  if (!line) return (void)call.log().logError("The text holds a CR or LF, which would end its header line.");
  // The header gets the date as it is read: without a leading byte-order mark.
  const std::string text{withoutUtf8Bom(*line)};
  QuorvanSysTime time;
  if (!time.setFromRfc822(text, call.log())) return (void)call.log().logError("The date is not understood.");
  m_email->setDate(text, call.log());
}

XString ClsEmail::get_Uidl() const {
  QV_EMAIL_OR({});
  return m_email->pop3Uidl();
}

XString ClsEmail::get_BounceAddress() const {
  QV_EMAIL_OR({});
  LogNull quiet;
  return m_email->getHeldField("QVX-Bounce-Address", quiet).value_or("");
}

void ClsEmail::put_BounceAddress(const XString& address) {
  LightFrame call{*this, "put_BounceAddress"};
  // A text that no mailbox may be leaves the address as it was, and says so.
  if (m_email) put_LastMethodSuccess(m_email->setBounceAddress(address, call.log()));
}

// The bounce address, or failing that the Sender field; setting it sets the bounce address.
XString ClsEmail::get_Sender() const {
  QV_EMAIL_OR({});
  LogNull quiet;
  if (auto bounce = m_email->getHeldField("QVX-Bounce-Address", quiet))
    return XString{breaksSmtpLine(*bounce) ? *bounce : readableAddressField(*bounce)};
  const std::string sender = m_email->getHeldField("Sender", quiet).value_or("");
  return XString{breaksSmtpLine(sender) ? sender : readableAddressField(sender)};
}

void ClsEmail::put_Sender(const XString& address) {
  put_BounceAddress(address);
}

XString ClsEmail::get_FileDistList() const {
  QV_EMAIL_OR({});
  return m_email->getHeaderField("QVX-FileDistList").value_or("");
}

void ClsEmail::put_FileDistList(const XString& path) {
  LightFrame call{*this, "put_FileDistList"};
  if (!m_email) return;
  const std::string value{trimmed(oneLine(path))};
  if (value.empty())
    m_email->removeHeaderField("QVX-FileDistList", call.log());
  else
    (void)m_email->setHeaderField("QVX-FileDistList", value, call.log());
}

bool ClsEmail::get_ReturnReceipt() const {
  if (!m_email) return false;
  if (m_email->getHeaderField("QVX-ReturnReceipt") == "YES") return true;
  return !m_email->getHeaderField("Disposition-Notification-To").value_or("").empty();
}

void ClsEmail::put_ReturnReceipt(bool ask) {
  LightFrame call{*this, "put_ReturnReceipt"};
  if (!m_email) return;
  if (ask) {
    (void)m_email->setHeaderField("QVX-ReturnReceipt", "YES", call.log());
  } else {
    m_email->removeHeaderField("QVX-ReturnReceipt", call.log());
    m_email->removeHeaderField("Disposition-Notification-To", call.log());
  }
}

int ClsEmail::get_Size() const {
  QV_EMAIL_OR(0);
  return static_cast<int>(m_email->getSize());
}

namespace {

// The fields whose addresses MailMan takes for MAIL FROM and RCPT TO, the bounce address among them. A value
// of theirs that a CR, LF or NUL would end or cut is refused, as AddTo refuses it. Any other value is refused
// for a CR or LF before its end, which would start a field of its own, as `Subject` refuses one. No header
// field can hold a NUL, so a value with one is refused rather than cut.
std::optional<XString> headerValue(std::string_view name, const XString& value, LogBase& log) {
  const std::string_view text = value.view();
  if (text.find_first_of(std::string_view{"\r\n\0", 3}) == std::string_view::npos) return value;
  const std::string_view field = trimmed(name);
  if (Email2::holdsAddresses(field))
    return log.fail("The value of an address field holds CR, LF or NUL.", "name", field);
  if (text.find('\0') != std::string_view::npos)
    return log.fail("The value of a header field holds a NUL.", "name", field);
  if (!headerLineValue(text)) return log.fail("The value of a header field holds CR or LF.", "name", field);
  return value;
}

}  // namespace

Attempt ClsEmail::AddHeaderField(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddHeaderField"};
  if (!m_email) {
    call.log().logError("No internal email object");
    return call.finish(Attempt{});
  }
  const std::optional<XString> checked = headerValue(name.view(), value, call.log());
  if (!checked) return call.finish(Attempt{});
  const bool added = m_email->setHeaderFieldEx(name, *checked, m_prependHeaders, call.log());
  if (!added) call.log().logError("The field name is refused.");
  return {.succeeded = call.finish(added)};
}

Attempt ClsEmail::AddHeaderField2(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddHeaderField2"};
  if (!m_email) {
    call.log().logError("No internal email object");
    return call.finish(Attempt{});
  }
  const std::optional<XString> checked = headerValue(name.view(), value, call.log());
  if (!checked) return call.finish(Attempt{});
  const bool added = m_email->addHeaderFieldInCharset(name, *checked, m_prependHeaders, call.log());
  if (!added) call.log().logError("The field name is refused.");
  return {.succeeded = call.finish(added)};
}

std::optional<XString> ClsEmail::GetHeaderField(const XString& name) {
  LightFrame call{*this, "GetHeaderField"};
  QV_EMAIL_OR(std::nullopt);
  return textOr(m_email->getHeldField(name, call.log()));
}

// The field at a position of the header, as it is saved; past the last there is none, and the text is empty.
std::optional<XString> ClsEmail::GetHeaderFieldName(int index) {
  LightFrame call{*this, "GetHeaderFieldName"};
  QV_EMAIL_OR(std::nullopt);
  const MimeField* field =
      index >= 0 ? m_email->currentHeader().getFieldAt(static_cast<size_t>(index)) : nullptr;
  return XString{field ? field->name() : std::string{}};
}

std::optional<XString> ClsEmail::GetHeaderFieldValue(int index) {
  LightFrame call{*this, "GetHeaderFieldValue"};
  QV_EMAIL_OR(std::nullopt);
  const MimeField* field =
      index >= 0 ? m_email->currentHeader().getFieldAt(static_cast<size_t>(index)) : nullptr;
  if (!field) return XString{};
  return textOr(m_email->heldValue(*field, call.log()));
}

Attempt ClsEmail::RemoveHeaderField(const XString& name) {
  LightFrame call{*this, "RemoveHeaderField"};
  return {.succeeded = !m_email || m_email->removeCallersHeaderField(name, call.log())};
}

// Recipients.

bool ClsEmail::AddTo(const XString& name, const XString& address) {
  MethodFrame call{*this, "AddTo"};
  QV_EMAIL_OR(call.fail("No internal email object"));
  if (trimmed(address.view()).empty()) return call.fail("No Email Address was provided");
  const auto shownName = headerLineValue(name.view());
  if (!shownName) return call.fail("The name holds a CR or LF, which would end its header line.");
  return call.finish(m_email->addTo(*shownName, address.view(), call.log()));
}

bool ClsEmail::AddCC(const XString& name, const XString& address) {
  MethodFrame call{*this, "AddCC"};
  QV_EMAIL_OR(call.fail("No internal email object"));
  if (trimmed(address.view()).empty()) return call.fail("No Email Address was provided");
  const auto shownName = headerLineValue(name.view());
  if (!shownName) return call.fail("The name holds a CR or LF, which would end its header line.");
  return call.finish(m_email->addCc(*shownName, address.view(), call.log()));
}

bool ClsEmail::AddBcc(const XString& name, const XString& address) {
  MethodFrame call{*this, "AddBcc"};
  QV_EMAIL_OR(call.fail("No internal email object"));
  if (trimmed(address.view()).empty()) return call.fail("No Email Address was provided");
  const auto shownName = headerLineValue(name.view());
  if (!shownName) return call.fail("The name holds a CR or LF, which would end its header line.");
  return call.finish(m_email->addBcc(*shownName, address.view(), call.log()));
}

bool ClsEmail::AddMultipleTo(const XString& list) {
  MethodFrame call{*this, "AddMultipleTo"};
  QV_EMAIL_OR(call.fail("No internal email object"));
  return call.finish(addMultiple(1, list, call.log()));
}

bool ClsEmail::addMultiple(int kind, const XString& list, LogBase& log) {
  // Read again without its line breaks, the list would give other addresses than the caller's.
  if (breaksSmtpLine(list.view())) return log.fail("The list of addresses holds CR, LF or NUL.");
  std::string addresses{trimmed(list.view())};
  // A list written with semicolons alone is a list all the same.
  if (addresses.find(',') == std::string::npos) addresses = withSemicolonsAsCommas(addresses);
  log.logData("addresses", addresses);
  if (addresses.empty()) return log.fail("No email addresses.");
  if (m_email->addMultipleRecipients(kind, addresses, log) == 0)
    return log.fail("No valid email addresses found.");
  return true;
}

int ClsEmail::get_NumTo() const {
  QV_EMAIL_OR(0);
  return static_cast<int>(m_email->to().size());
}

int ClsEmail::get_NumCC() const {
  QV_EMAIL_OR(0);
  return static_cast<int>(m_email->cc().size());
}

int ClsEmail::get_NumBcc() const {
  QV_EMAIL_OR(0);
  return static_cast<int>(m_email->bcc().size());
}

#define QV_RECIPIENT_GETTERS(Kind, Short, list)                                    \
  std::optional<XString> ClsEmail::Get##Kind(int index) {                          \
    LightFrame call{*this, "Get" #Kind};                                           \
    QV_EMAIL_OR(std::nullopt);                                                     \
    const _qvEmailAddress* entry = addressAt(m_email->list(), index);              \
    if (!entry) return call.fail("Index out of range.");                           \
    if (auto kept = refusedEntry(*m_email, #Short, m_email->list().size(), index)) \
      return XString{std::move(*kept)};                                            \
    return XString{entry->quotedText()};                                           \
  }                                                                                \
  XString ClsEmail::Get##Short##Addr(int index) {                                  \
    QV_EMAIL_OR({});                                                               \
    const _qvEmailAddress* entry = addressAt(m_email->list(), index);              \
    return entry ? XString{entry->m_address} : XString{};                          \
  }                                                                                \
  XString ClsEmail::Get##Short##Name(int index) {                                  \
    QV_EMAIL_OR({});                                                               \
    const _qvEmailAddress* entry = addressAt(m_email->list(), index);              \
    return entry ? XString{entry->m_friendlyName} : XString{};                     \
  }

QV_RECIPIENT_GETTERS(To, To, to)
QV_RECIPIENT_GETTERS(CC, Cc, cc)
QV_RECIPIENT_GETTERS(Bcc, Bcc, bcc)

void ClsEmail::ClearTo() {
  if (m_email) m_email->clearRecipients(1);
}

void ClsEmail::ClearCC() {
  if (m_email) m_email->clearRecipients(2);
}

void ClsEmail::ClearBcc() {
  if (m_email) m_email->clearRecipients(3);
}

}  // namespace quorvan
