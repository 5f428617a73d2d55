// Bodies, attachments and related items of the script's `Email`.
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/utf8.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/fs/temp_file.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

// More than this is taken for a damaged message rather than saved file by file.
constexpr int kMaxAttachmentsToSave = 50000;

Email2* itemAt(const std::vector<Email2*>& items, int index) {
  return index >= 0 && static_cast<size_t>(index) < items.size() ? items[static_cast<size_t>(index)]
                                                                 : nullptr;
}

// A part's file name as a caller is given it: one read from its Content-Location without the login of the
// URL ("http://h/x.png" from "http://u:pw@h/x.png"), and from the path after the host where the location
// names a login another way ("u:pw@h/x.png"), since neither a user nor a password names a file; with
// nothing after that host, the name of a part that gives none.
std::string shownFilename(const Email2& part, LogBase& log) {
  bool fromLocation = false;
  std::string name = part.getAttachmentFilename(log, &fromLocation);
  if (!fromLocation) return name;
  name = withoutAuthorityLogin(name);
  if (const std::optional<LinkLogin> login = locationLogin(name)) name.erase(0, login->rest);
  if (!name.empty()) return name;
  return Email2::unnamedFileName(part.contentType());
}

}  // namespace

void ClsEmail::put_Body(const XString& body) {
  LightFrame call{*this, "put_Body"};
  if (!m_email) return;
  std::string type = "text/plain";
  ownBodyBecomesPart(call.log());
  (void)m_email->setBody(DataBuffer{body.bytes()}, true, type, call.log());
}

void ClsEmail::SetHtmlBody(const XString& html) {
  LightFrame call{*this, "SetHtmlBody"};
  if (!m_email) return;
  std::string type = "text/html";
  ownBodyBecomesPart(call.log());
  (void)m_email->setBody(DataBuffer{html.bytes()}, true, type, call.log());
}

void ClsEmail::SetTextBody(const XString& text, const XString& contentType) {
  LightFrame call{*this, "SetTextBody"};
  if (!m_email) return;
  call.log().logData("contentType", contentType.view());
  if (!Email2::headerText(contentType.view(), "Content-Type", call.log())) return (void)call.fail();
  std::string_view given = trimmed(contentType.view());
  if (given.empty()) {
    given = "text/plain";
    call.log().logInfo("Using default text/plain content-type.");
  }
  // Parameters are dropped: the charset is the message's.
  std::string type{trimmed(given.substr(0, given.find(';')))};
  if (equalsIgnoreCase(type, "text/html")) type = "text/html";
  if (isMessageMediaType(lowercaseMediaType(type)) && scanAttachedMessage(text.bytes()).tooDeep)
    return (void)call.fail(kAttachedMessagesTooDeep);
  if (isMessageMediaType(lowercaseMediaType(type)) && trimmed(asText(text.bytes())).empty())
    return (void)call.fail(kEmptyAttachedMessage);
  ownBodyBecomesPart(call.log());
  (void)m_email->setBody(DataBuffer{text.bytes()}, true, type, call.log());
}

bool ClsEmail::AddPlainTextAlternativeBody(const XString& text) {
  MethodFrame call{*this, "AddPlainTextAlternativeBody"};
  if (!m_email) return call.fail("No internal email object");
  ownBodyBecomesPart(call.log());
  return call.finish(m_email->addAlternativeBody(DataBuffer{text.bytes()}, true, "text/plain", call.log()) !=
                     nullptr);
}

bool ClsEmail::AddHtmlAlternativeBody(const XString& html) {
  MethodFrame call{*this, "AddHtmlAlternativeBody"};
  if (!m_email) return call.fail("No internal email object");
  ownBodyBecomesPart(call.log());
  return call.finish(m_email->addAlternativeBody(DataBuffer{html.bytes()}, true, "text/html", call.log()) !=
                     nullptr);
}

// Attachments.

bool ClsEmail::AddStringAttachment(const XString& filename, const XString& content) {
  MethodFrame call{*this, "AddStringAttachment"};
  if (!m_email) return call.fail("No internal email object");
  return call.finish(
      m_email->addDataAttachment(filename, "", codepage::kUtf8, content.bytes(), call.log(), true));
}

bool ClsEmail::AddDataAttachment(const XString& filename, ByteView data) {
  MethodFrame call{*this, "AddDataAttachment"};
  if (!m_email) return call.fail("No internal email object");
  return call.finish(m_email->addDataAttachment(filename, "", 0, data, call.log()));
}

bool ClsEmail::AddDataAttachment2(const XString& filename, ByteView data, const XString& contentType) {
  MethodFrame call{*this, "AddDataAttachment2"};
  if (!m_email) return call.fail("No internal email object");
  if (!Email2::headerText(contentType.view(), "Content-Type", call.log())) return call.fail();
  return call.finish(m_email->addDataAttachment(filename, contentType, 0, data, call.log()));
}

std::optional<XString> ClsEmail::AddFileAttachment(const XString& path) {
  MethodFrame call{*this, "AddFileAttachment"};
  if (!m_email) return call.fail("No internal email object");
  call.log().logData("path", path.view());
  if (!m_email->addFileAttachmentX(path, "", call.log())) return call.fail("Failed to add file attachment");
  const std::vector<Email2*> attachments = m_email->getAttachments(call.log());
  return call.finish(
      std::optional<XString>{attachments.empty() ? std::string{} : attachments.back()->contentType()});
}

int ClsEmail::get_NumAttachments() const {
  if (!m_email) return 0;
  LogNull quiet;
  return static_cast<int>(attachmentList(quiet).size());
}

std::optional<XString> ClsEmail::GetAttachmentFilename(int index) {
  ReadingFrame call{*this, "GetAttachmentFilename", _qvErrorLog::Preamble::VersionOnly};
  if (!m_email) return call.fail("No internal email object");
  Email2* part = itemAt(attachmentList(call.log()), index);
  if (!part) return call.fail("Attachment index out of range.");
  return XString{shownFilename(*part, call.log())};
}

std::optional<XString> ClsEmail::GetAttachmentContentType(int index) {
  ReadingFrame call{*this, "GetAttachmentContentType", _qvErrorLog::Preamble::VersionOnly};
  if (!m_email) return call.fail("No internal email object");
  Email2* part = itemAt(attachmentList(call.log()), index);
  if (!part) return call.fail("Attachment index out of range.");
  return XString{part->contentType()};
}

std::optional<DataBuffer> ClsEmail::GetAttachmentData(int index) {
  ReadingFrame call{*this, "GetAttachmentData", _qvErrorLog::Preamble::VersionOnly};
  if (!m_email) return call.fail("No internal email object");
  Email2* part = itemAt(attachmentList(call.log()), index);
  if (!part) return call.fail("Attachment index out of range.");
  return part->body();
}

std::string ClsEmail::attachmentCharset(int index) {
  ReadingFrame call{*this, "attachmentCharset", _qvErrorLog::Preamble::VersionOnly};
  if (!m_email) return {};
  const Email2* part = itemAt(attachmentList(call.log()), index);
  return part ? part->header().getSubFieldUtf8("Content-Type", "charset").value_or("") : std::string{};
}

int ClsEmail::GetAttachmentSize(int index) {
  ReadingFrame call{*this, "GetAttachmentSize", _qvErrorLog::Preamble::VersionOnly};
  if (!m_email) return -1;
  Email2* part = itemAt(attachmentList(call.log()), index);
  return part ? static_cast<int>(part->body().size()) : -1;
}

// Only the last element of the name from the message is used, made safe, so nothing lands outside the
// directory; a name that leaves nothing gets a generated one. A uuencoded attachment gives the file inside.
bool ClsEmail::SaveAttachedFile(int index, const XString& directory) {
  MethodFrame call{*this, "SaveAttachedFile"};
  if (!m_email) return call.fail("No internal email object");
  Email2* part = itemAt(m_email->getAttachments(call.log()), index);
  if (!part) return call.fail("Attachment index out of range.");
  bool wasUuEncoded = false;
  const auto bytes = attachmentBytes(*part, call.log(), &wasUuEncoded);
  if (!bytes) return call.fail();
  if (wasUuEncoded) call.log().logInfo("Was UU encoded...");
  bool fromLocation = false;
  const std::string original = part->getAttachmentFilename(call.log(), &fromLocation);
  std::string chosen = original;
  // A name that is a URL says where the file came from, not what to call it.
  if (beginsWithIgnoreCase(chosen, "http://") || beginsWithIgnoreCase(chosen, "https://")) {
    call.log().logInfo("Filename is a URL, trying name attribute of content-type instead..");
    chosen = part->contentTypeParams().m_name;
    fromLocation = false;
    if (!chosen.empty()) {
      call.log().logInfo("Using name attribute of content-type.");
    } else {
      call.log().logInfo("No name attribute exists, generating generic filename with some random letters.");
      const auto generated = FileSys::getTempFilename(directory.view(), "attachment.dat", call.log());
      if (!generated) return call.fail();
      chosen = _qvFilePath::getFinalPathPart(*generated);
    }
  }
  call.log().logData("filenameUtf8", withStoredLoginMasked(chosen));
  std::string name = safeSaveName(chosen, fromLocation);
  if (name.empty()) name = genericAttachmentName(static_cast<size_t>(index));
  const auto saved = saveIntoDirectory(directory, name, bytes->view(), true, call.log());
  if (!saved) return call.fail();
  if (*saved != original) part->setFilename(*saved, call.log());
  return call.finish(true);
}

bool ClsEmail::SaveAllAttachments(const XString& directory) {
  MethodFrame call{*this, "SaveAllAttachments"};
  if (!m_email) return call.fail("No internal email object");
  const int count = static_cast<int>(m_email->getAttachments(call.log()).size());
  if (count == 0) call.log().logInfo("No attachments to save.");
  if (count > kMaxAttachmentsToSave) {
    call.log().logInfo("Invalid number of attachments");
    call.log().logDataLong("NumAttach", count);
    return call.fail();
  }
  bool all = true;
  for (int i = 0; i < count; ++i) all = SaveAttachedFile(i, directory) && all;
  return call.finish(all);
}

void ClsEmail::DropAttachments() {
  LightFrame call{*this, "DropAttachments"};
  if (m_email) m_email->dropAttachments(call.log());
}

// Related items.

int ClsEmail::get_NumRelatedItems() const {
  return m_email ? static_cast<int>(m_email->getRelatedItems().size()) : 0;
}

std::optional<XString> ClsEmail::AddRelatedData(const XString& filename, ByteView data) {
  MethodFrame call{*this, "AddRelatedData"};
  if (!m_email) return call.fail("No internal email object");
  return call.finish(addRelated(filename, data, true, call.log()));
}

std::optional<DataBuffer> ClsEmail::GetRelatedData(int index) {
  LightFrame call{*this, "GetRelatedData"};
  if (!m_email) return call.fail("No internal email object");
  Email2* part = itemAt(m_email->getRelatedItems(), index);
  if (!part) return call.fail("Related item index out of range.");
  return part->body();
}

std::optional<XString> ClsEmail::GetRelatedFilename(int index) {
  LightFrame call{*this, "GetRelatedFilename"};
  if (!m_email) return call.fail("No internal email object");
  Email2* part = itemAt(m_email->getRelatedItems(), index);
  if (!part) return call.fail("Related item index out of range.");
  return XString{shownFilename(*part, call.log())};
}

}  // namespace quorvan

namespace quorvan {

void ClsEmail::RemoveHtmlAlternative() {
  LightFrame call{*this, "RemoveHtmlAlternative"};
  if (m_email) (void)m_email->removeAlternative("text/html", call.log());
}

void ClsEmail::RemovePlainTextAlternative() {
  LightFrame call{*this, "RemovePlainTextAlternative"};
  if (m_email) (void)m_email->removeAlternative("text/plain", call.log());
}

void ClsEmail::RemoveAttachmentPaths() {
  LightFrame call{*this, "RemoveAttachmentPaths"};
  if (m_email) m_email->removeAttachmentPaths(call.log());
}

// A message taken out of this one: it was received inside it, and fetched by no one.
Ref<ClsEmail> ClsEmail::received(std::unique_ptr<Email2> email, LogBase& log) {
  if (!email) return nullptr;
  email->removeHeaderField("QVX-FileDistList", log);
  email->common()->m_namesNoUidl = true;
  email->common()->m_fetchUidl.clear();
  Ref<ClsEmail> object = createNewCls(std::move(email));
  object->m_certs = m_certs;
  object->m_email->common()->m_certs = m_certs;
  return object;
}

int ClsEmail::get_NumAttachedMessages() const {
  return m_email ? static_cast<int>(m_email->getAttachedMessageParts().size()) : 0;
}

Ref<ClsEmail> ClsEmail::GetAttachedMessage(int index) {
  MethodFrame call{*this, "GetAttachedMessage"};
  if (!m_email) return call.fail("No internal email object");
  if (index < 0) return call.fail("Index out of range.");
  return call.finish(
      received(m_email->getAttachedMessage(static_cast<size_t>(index), call.log()), call.log()));
}

bool ClsEmail::AttachMessage(ByteView mime) {
  MethodFrame call{*this, "AttachMessage"};
  if (!m_email) return call.fail("No internal email object");
  return call.finish(m_email->attachMessage(mime, call.log()));
}

int ClsEmail::get_NumReports() const {
  return m_email ? static_cast<int>(m_email->getReportParts().size()) : 0;
}

std::optional<XString> ClsEmail::GetReport(int index) {
  LightFrame call{*this, "GetReport"};
  if (!m_email || index < 0) return call.fail("Index out of range.");
  auto report = m_email->getReport(static_cast<size_t>(index));
  if (!report) return call.fail("Index out of range.");
  return XString{std::move(*report)};
}

int ClsEmail::get_NumDigests() const {
  return m_email ? static_cast<int>(m_email->getNumDigests()) : 0;
}

Ref<ClsEmail> ClsEmail::GetDigest(int index) {
  MethodFrame call{*this, "GetDigest"};
  if (!m_email) return call.fail("No internal email object");
  if (index < 0) return call.fail("Index out of range.");
  return call.finish(received(m_email->getDigest(static_cast<size_t>(index), call.log()), call.log()));
}

std::optional<XString> ClsEmail::GenerateFilename() {
  if (!m_email) return std::nullopt;
  return XString{m_email->generateFilename()};
}

}  // namespace quorvan

namespace quorvan {
namespace {

std::optional<int> codePageOf(const XString& charset, LogBase& log) {
  _qvCharset parsed;
  if (!parsed.setByName(charset)) {
    log.logError("Unrecognized charset.");
    log.logData("charset", charset);
    return std::nullopt;
  }
  return parsed.getCodePage();
}

}  // namespace

// A field that the message lacks gives no bytes, and succeeds; a charset that no converter knows fails.
std::optional<DataBuffer> ClsEmail::GetMbHeaderField(const XString& name, const XString& charset) {
  ReadingFrame call{*this, "GetMbHeaderField2"};
  if (!m_email) return call.fail("No internal email object");
  DataBuffer out;
  if (name.isEmpty() || !m_email->currentHeader().hasField(trimmed(name.view()))) return out;
  const std::optional<std::string> value = m_email->getHeldField(name, call.log());
  if (!value) return call.fail();
  if (value->empty()) return out;
  return call.finish(bytesInCharset(charset.view(), *value, call.log()));
}

bool ClsEmail::SetMbPlainTextBody(const XString& givenCharset, ByteView body) {
  MethodFrame call{*this, "SetMbPlainTextBody"};
  if (!m_email) return call.fail("No internal email object");
  if (!Email2::headerText(givenCharset.view(), "Content-Type", call.log())) return call.fail();
  const XString charset = charsetOfGivenBytes(givenCharset, body, call.log());
  const auto codePage = codePageOf(charset, call.log());
  if (!codePage) return call.fail();
  // Bytes that are not all text in the charset leave the body as it was.
  const std::optional<XString> text = charsetBytesToText(charset.view(), body, call.log());
  if (!text) return call.fail();
  std::string type = "text/plain";
  const int before = m_email->common() ? m_email->common()->m_charset.getCodePage() : codepage::kNone;
  ownBodyBecomesPart(call.log());
  Email2* part = m_email->setBody(DataBuffer{asBytes(text->view())}, true, type, call.log());
  return call.finish(keepGivenCharset(part, body, *codePage, before, call.log()));
}

// The bytes as UTF-8 when they are, whole, and otherwise read in `charset`; an unknown charset means UTF-8,
// and so does UTF-16 for bytes with no NUL past 32 bytes. A UTF-8 byte-order mark goes where the bytes are
// read as UTF-8. Bytes that are not text in it fail, naming it.
std::optional<XString> ClsEmail::attachmentText(ByteView bytes, std::string_view charset,
                                                std::string_view label, LogBase& log, std::string_view what) {
  // A name that no converter knows reads nothing, as UTF-8 would stand in for it.
  if (refusesUnknownCharset(charset, log)) return std::nullopt;
  _qvCharset parsed;
  int codePage = 65001;
  if (parsed.setByName(charset)) codePage = parsed.getCodePage();
  ByteView data = bytes;
  const std::string_view all = asText(bytes);
  const bool wide = codePage == 1200 || codePage == 1201;
  // Bytes after the one mark begin with the text, and so do those of a part labelled with its byte order,
  // which was written without one, and those read in a charset whose name says it.
  bool unmarked = CharsetNaming::namesByteOrder(label) || CharsetNaming::namesByteOrder(charset, codePage);
  if (!wide || (bytes.size() > 32 && all.find('\0') == std::string_view::npos)) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    const bool marked = all.starts_with(kMark);
    const std::string_view held = marked ? all.substr(kMark.size()) : all;
    // 8-bit UTF-8 is read as UTF-8 whatever the name, as a text attachment is held; 7-bit bytes are read in
    // the charset named, which in the stateful ones shifts them to other characters. A leading mark is
    // UTF-8's where no charset is named and where the bytes are read as UTF-8: before 7-bit bytes, under the
    // name of another charset, its three bytes are text in that charset, as its readers take them ("ï»¿" in
    // Latin-1).
    const bool namesOther = !trimmed(charset).empty() && codePage != 65001 && codePage != codepage::kNone;
    if (!namesOther || wide || (!is7bit(held) && conformsTo(codepage::kUtf8, asBytes(held)))) {
      codePage = 65001;
      if (marked) data = data.subspan(kMark.size());
      unmarked = marked;
    }
  }
  std::optional<XString> text{std::in_place};
  if (!(unmarked ? appendWholeUnmarkedText(data, codePage, *text) : appendWholeText(data, codePage, *text))) {
    log.logError("The " + std::string{what} + " is not text in the charset.");
    log.logData("charset", codePage == 65001 ? std::string_view{"utf-8"} : charset);
    return std::nullopt;
  }
  return text;
}

std::optional<XString> ClsEmail::GetAttachmentString(int index, const XString& charset) {
  ReadingFrame call{*this, "GetAttachmentString"};
  if (!m_email) return call.fail("No internal email object");
  call.log().logData("charset", charset.view());
  Email2* part = itemAt(attachmentList(call.log()), index);
  if (!part) return call.fail("Attachment index out of range.");
  std::optional<XString> text =
      attachmentText(part->body().view(), charset.view(),
                     part->header().getSubFieldUtf8("Content-Type", "charset").value_or(""), call.log());
  if (!text) return call.fail();
  return call.finish(std::move(text));
}

}  // namespace quorvan
