// The further members of the script's `Mime`: the header by position, the type predicates, bodies from
// text, HTML, XML and encoded text, conversions into a multipart enclosure, and the BinData and
// StringBuilder forms of loading and saving.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "files/fs/file_sys.h"
#include "files/time/sys_time.h"
#include "mime/cls_mime.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/header_line.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "pki/asn1/asn_xml.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr std::string_view kContentFields[] = {"content-type", "content-disposition",
                                               "content-transfer-encoding"};

bool typeIs(const MimeMessage2* part, std::string_view type) {
  return part && equalsIgnoreCase(part->typeAsRead(), type);
}

bool typeBegins(const MimeMessage2* part, std::string_view prefix) {
  return part && beginsWithIgnoreCase(part->typeAsRead(), prefix);
}

}  // namespace

XString ClsMime::get_Name() const {
  const MimeMessage2* part = entity();
  return part ? XString{part->contentType().m_name} : XString{};
}

Refusal ClsMime::put_Name(const XString& name) {
  LightFrame call{*this, "put_Name"};
  const auto line = headerLineValue(name.view());
  if (!line) return {std::string{kHeaderLineBreakRefusal}};
  if (MimeMessage2* part = requireEntity(call.log())) part->setName(*line, call.log());
  return {};
}

bool ClsMime::get_UseMmDescription() const {
  const MimeMessage2* part = entity();
  return part && part->getUseMmDescription();
}

void ClsMime::put_UseMmDescription(bool use) {
  if (MimeMessage2* part = entity()) part->setUseMmDescription(use);
}

XString ClsMime::get_CurrentDateTime() const {
  return XString{QuorvanSysTime::getCurrentLocal().getRfc822String()};
}

std::optional<XString> ClsMime::GetHeaderFieldName(int index) {
  LightFrame call{*this, "GetHeaderFieldName"};
  const MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  return XString{index < 0 ? std::string{}
                           : part->getHeaderFieldName(static_cast<size_t>(index)).value_or("")};
}

std::optional<XString> ClsMime::GetHeaderFieldValue(int index) {
  LightFrame call{*this, "GetHeaderFieldValue"};
  const MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  if (index < 0) return XString{};
  return XString{part->getHeaderFieldValue(static_cast<size_t>(index), true, call.log()).value_or("")};
}

std::optional<XString> ClsMime::GetHeaderFieldAttribute(const XString& name, const XString& attrName) {
  LightFrame call{*this, "GetHeaderFieldAttribute"};
  const MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  auto value = part->getHeaderFieldAttribute(name, attrName);
  if (!value) return call.fail("No such attribute.");
  return XString{std::move(*value)};
}

// The size of the part as it is written, without its header.
Attempt ClsMime::AddContentLength() {
  LightFrame call{*this, "AddContentLength"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return {};
  DataBuffer body;
  if (!part->getMimeTextDb(body, true, call.log())) return {};
  (void)part->removeHeaderField("Content-Length", true, call.log());
  (void)part->addHeaderField("Content-Length", std::to_string(body.size()), call.log());
  return {.succeeded = true};
}

bool ClsMime::IsMultipartMixed() {
  return typeIs(entity(), "multipart/mixed");
}
bool ClsMime::IsMultipartAlternative() {
  return typeIs(entity(), "multipart/alternative");
}
bool ClsMime::IsMultipartRelated() {
  return typeIs(entity(), "multipart/related");
}
bool ClsMime::IsText() {
  return typeBegins(entity(), "text/");
}
bool ClsMime::IsPlainText() {
  return typeIs(entity(), "text/plain");
}
bool ClsMime::IsHtml() {
  return typeIs(entity(), "text/html");
}
bool ClsMime::IsXml() {
  return typeIs(entity(), "text/xml") || typeIs(entity(), "application/xml");
}
bool ClsMime::IsImage() {
  return typeBegins(entity(), "image/");
}
bool ClsMime::IsAudio() {
  return typeBegins(entity(), "audio/");
}
bool ClsMime::IsVideo() {
  return typeBegins(entity(), "video/");
}
bool ClsMime::IsApplicationData() {
  return typeBegins(entity(), "application/");
}

bool ClsMime::IsAttachment() {
  const MimeMessage2* part = entity();
  return part && equalsIgnoreCase(part->getDisposition(), "attachment");
}

// Bodies.

Attempt ClsMime::SetBody(const XString& text) {
  LightFrame call{*this, "SetBody"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part || !part->takesBody(call.log())) return {.succeeded = false};
  // A text body is written in its part's charset, which must carry all of it; so is one of a part whose type
  // names none that can be read, which is text/plain.
  const bool isWrittenInCharset = holdsTextInCharset(part->getContentType());
  if (isWrittenInCharset && !charsetCarries(*part, text.view(), call.log())) return {.succeeded = false};
  part->setBody(text.view());
  part->markTextFromCaller();
  part->carryEightBitText(text.view(), call.log());
  return {.succeeded = true};
}

// HTML and XML keep a charset the part has; new 8-bit text is labelled UTF-8.
bool ClsMime::setTextBody(const XString& text, std::string_view type, LogBase& log) {
  MimeMessage2* part = requireEntity(log);
  if (!part || !part->takesType(type, log) || !charsetCarries(*part, text.view(), log)) return false;
  const bool sevenBit = is7bit(text.view());
  log.logDataBool("is7bit", sevenBit);
  const bool hadCharset = part->getCodePage() != 0;
  part->setBody(text.view());
  part->setContentType(type, true, log);
  if (!hadCharset && !sevenBit) (void)part->setCharset("utf-8", log);
  if (part->getTransferEncoding().empty()) part->setTransferEncoding(sevenBit ? "7bit" : "8bit", log);
  part->carryEightBitText(text.view(), log);
  return true;
}

bool ClsMime::charsetCarries(const MimeMessage2& part, std::string_view text, LogBase& log) {
  if (part.getCodePage() == codepage::kNone) return true;
  return stringToCharsetBytes(part.getCharsetName(), text, log).has_value();
}

bool ClsMime::SetBodyFromHtml(const XString& html) {
  MethodFrame call{*this, "SetBodyFromHtml"};
  return call.finish(setTextBody(html, "text/html", call.log()));
}

bool ClsMime::SetBodyFromXml(const XString& xml) {
  MethodFrame call{*this, "SetBodyFromXml"};
  return call.finish(setTextBody(xml, "text/xml", call.log()));
}

bool ClsMime::SetBodyFromEncoded(const XString& encoding, const XString& text) {
  MethodFrame call{*this, "SetBodyFromEncoded"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part || !part->takesBody(call.log())) return call.fail();
  // The encoding is checked as given, as the Encoding property checks it, before any blank is trimmed.
  const auto line = headerLineValue(encoding.view());
  if (!line) return call.fail("The encoding holds a CR or LF, which would end its header line.");
  const std::string_view name = trimmed(*line);
  // Text that is not in a transfer encoding is the body itself, held as SetBody holds it: written in the
  // part's charset, which must carry all of it.
  const bool isEncoded = equalsIgnoreCase(name, "base64") || equalsIgnoreCase(name, "quoted-printable");
  const bool isWrittenInCharset = holdsTextInCharset(part->getContentType());
  if (!isEncoded && isWrittenInCharset && !charsetCarries(*part, text.view(), call.log())) return call.fail();
  part->setTransferEncoding(name, call.log());
  part->setBodyFromEncoded(name, text.view(), part->charset(), call.log());
  // Only a part with no type at all takes one here: a field that names none that can be read (parameters
  // alone) is text/plain, and stays as it came.
  const MimeField* typeField = part->header().findMimeField("Content-Type");
  if (part->getContentType().empty() && (!typeField || trimmed(typeField->value()).empty()))
    part->setContentType(equalsIgnoreCase(name, "base64") ? "application/octet-stream" : "text/plain", true,
                         call.log());
  if (!isEncoded) part->carryEightBitText(text.view(), call.log());
  return call.finish(true);
}

Attempt ClsMime::UrlEncodeBody(const XString& charset) {
  LightFrame call{*this, "UrlEncodeBody"};
  call.log().logData("charset", charset.view());
  MimeMessage2* part = requireEntity(call.log());
  return {.succeeded = part && part->urlEncodeBody(charset.view(), call.log())};
}

Attempt ClsMime::Convert8Bit() {
  LightFrame call{*this, "Convert8Bit"};
  MimeMessage2* part = requireEntity(call.log());
  if (part) part->convert8Bit(call.log());
  return {.succeeded = part != nullptr};
}

bool ClsMime::GetBodyBd(ClsBinData& out) {
  MethodFrame call{*this, "GetBodyBd"};
  const MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  out.data().append(part->getBodyDb().view());
  return call.finish(true);
}

std::optional<XString> ClsMime::AsnBodyToXml() {
  MethodFrame call{*this, "AsnBodyToXml"};
  const MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  auto xml = Der::der_to_xml(part->getBodyDb().view(), {}, call.log());
  if (!xml) {
    call.log().logError("Failed to convert MIME body from ASN.1 to XML");
    call.log().logInfo("Make sure body is actually ASN.1 data.");
    return call.fail();
  }
  return call.finish(std::optional<XString>{std::move(*xml)});
}

// The part's message fields stay outside; its content, with its own content fields, becomes the one
// sub-part of the new enclosure. The tree is copied, not written and parsed again, so signed content keeps
// its bytes.
bool ClsMime::convertToMultipart(std::string_view type, LogBase& log) {
  MimeMessage2* part = requireEntity(log);
  if (!part) return false;
  std::vector<std::pair<std::string, std::string>> outer;
  for (const MimeField& field : part->header().fields()) {
    if (!isAmongNames(field.name(), kContentFields)) outer.emplace_back(field.name(), field.value());
  }
  auto content = part->clonePart(log);
  if (!content || !part->nestsWithin(*content, 1, log)) return false;
  // A multipart that holds a body of its own and no parts, or no boundary, goes in as one that a reader
  // finds: its body its first part, between delimiters, as when a part is appended to it.
  if (content->isMultipart() && !(content->bodyBecomesFirstPart(log) && content->delimitsParts(log)))
    return false;
  for (const auto& [name, value] : outer) (void)content->removeHeaderField(name, true, log);
  if (!(type == "multipart/mixed" ? part->newMultipartMixed(log) : part->newMultipartAlternative(log)))
    return false;
  for (const auto& [name, value] : outer) (void)part->addHeaderField(name, value, log);
  part->moveHeaderFieldToEnd("Content-Type");
  part->addPart(std::move(content));
  return true;
}

bool ClsMime::ConvertToMultipartMixed() {
  MethodFrame call{*this, "ConvertToMultipartMixed"};
  return call.finish(convertToMultipart("multipart/mixed", call.log()));
}

bool ClsMime::ConvertToMultipartAlt() {
  MethodFrame call{*this, "ConvertToMultipartAlt"};
  return call.finish(convertToMultipart("multipart/alternative", call.log()));
}

bool ClsMime::NewMessageRfc822(ClsMime& message) {
  MethodFrame call{*this, "NewMessageRfc822"};
  MimeMessage2* part = requireEntity(call.log());
  const MimeMessage2* enclosed = message.requireEntity(call.log());
  if (!part || !enclosed) return call.fail();
  const std::optional<std::string> text = enclosed->getMimeTextSb(false, call.log());
  if (!text) return call.fail();
  if (trimmed(*text).empty()) return call.fail(kEmptyAttachedMessage);
  part->newMessageRfc822(*text, call.log());
  return call.finish(true);
}

// The other forms of loading and saving.

bool ClsMime::LoadMimeBd(ClsBinData& mime) {
  MethodFrame call{*this, "LoadMimeBd"};
  return call.finish(loadInto(mime.data().view(), false, call.log()));
}

bool ClsMime::LoadMimeSb(ClsStringBuilder& mime) {
  MethodFrame call{*this, "LoadMimeSb"};
  return call.finish(loadInto(asBytes(mime.view()), true, call.log()));
}

bool ClsMime::GetMimeBd(ClsBinData& out) {
  MethodFrame call{*this, "GetMimeBd"};
  const MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  DataBuffer bytes;
  if (!part->getMimeTextDb(bytes, false, call.log())) return call.fail();
  out.data().append(bytes.view());
  return call.finish(true);
}

bool ClsMime::GetMimeSb(ClsStringBuilder& out) {
  MethodFrame call{*this, "GetMimeSb"};
  const MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  const SignedBodyTextScope signedBody;
  std::optional<XString> text = mimeAsText(*part, false, call.log());
  if (!text || signedBody.refused(call.log())) return call.fail();
  out.append(text->view());
  return call.finish(true);
}

bool ClsMime::LoadXmlFile(const XString& path) {
  MethodFrame call{*this, "LoadXmlFile"};
  call.log().logData("path", path.view());
  std::optional<std::string> text = MimeMessage2::readXmlFormFile(path.view(), call.log());
  if (!text) return call.fail();
  return call.finish(LoadXml(XString{std::move(*text)}));
}

bool ClsMime::SaveXml(const XString& path) {
  MethodFrame call{*this, "SaveXml"};
  call.log().logData("path", path.view());
  const MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  const std::optional<std::string> xml = part->getXmlText(call.log());
  if (!xml) return call.fail();
  return call.finish(FileSys::writeEntireFile(path.view(), asBytes(*xml), call.log()));
}

}  // namespace quorvan
