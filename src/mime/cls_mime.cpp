#include "mime/cls_mime.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "files/fs/file_sys.h"
#include "mime/boundary_gen.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/header_line.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "mime/mime_text.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {

ClsMime::ClsMime() : m_shared{makeRef<SharedMime>()} {
  m_entityId = m_shared->root().id();
  m_results.m_stopAtMixed = false;
}

ClsMime::~ClsMime() = default;

MimeMessage2* ClsMime::entity() const {
  return m_shared->findPartById(m_entityId);
}

MimeMessage2* ClsMime::requireEntity(LogBase& log) const {
  MimeMessage2* part = entity();
  if (!part) log.logError("Internal MIME part no longer exists within the MIME document.");
  return part;
}

namespace {

// Deeper trees are taken for hostile input.
constexpr int kMaxPartDepth = 100;

// MIME that starts with a boundary line has lost its header: the boundary is the rest of that line.
std::optional<std::string_view> headerlessBoundary(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text.substr(start, 2) != "--") return std::nullopt;
  const size_t end = text.find_first_of("\r\n", start + 2);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start + 2, end - start - 2);
}

// The header that such MIME is given, ended so that the next line is blank whatever the text begins with.
std::string syntheticHeader(std::string_view boundary, std::string_view text) {
  std::string header = "Content-Type: multipart/mixed;\r\n\tboundary=\"";
  header.append(boundary).append("\"\r\n");
  if (text.starts_with('\n'))
    header += '\r';
  else if (!text.starts_with('\r'))
    header += "\r\n";
  return header;
}

// UTF-16LE text with its byte-order mark and an ASCII first character, as UTF-8.
std::optional<std::string> fromUtf16Le(ByteView bytes) {
  if (bytes.size() <= 4 || bytes[0] != 0xFF || bytes[1] != 0xFE || bytes[3] != 0) return std::nullopt;
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  return utf16ToUtf8(units);
}

// The charset that a part's label names: an attachment held as its bytes keeps the name on its field alone.
std::string labelledCharset(const MimeMessage2& part) {
  if (!part.getCharsetName().empty()) return std::string{part.getCharsetName()};
  return std::string{trimmed(part.header().getSubFieldUtf8("Content-Type", "charset").value_or(""))};
}

// The first part, depth first, that holds 8-bit text in a charset it names: its charset is that of the
// rendered bytes.
const MimeMessage2* firstEightBitText(const MimeMessage2& part, int depth) {
  const std::string& type = part.getContentType();
  const std::string_view encoding = part.writtenTransferEncoding();
  // Text as the loader takes it, whatever form its type has; one without a charset that was read as Latin-1
  // is written in the bytes that came, and read in Latin-1 here.
  // A part without a Content-Type, or with one that names no type that can be read, is text/plain (RFC 2045,
  // section 5.2), as the writer takes it too.
  const bool untyped = readsAsText(type);
  // So is a multipart that its boundary does not divide, which the loader reads as text for want of parts.
  const bool undivided = part.isMultipart() && part.getNumParts() == 0;
  const bool textual =
      untyped || undivided || isTextMediaType(type, true) || equalsIgnoreCase(type, "application/json");
  // A received part that came 7bit over 8-bit bytes is written as it came, and read as those bytes are; so is
  // one without a transfer encoding, whose bytes go out as they are.
  const bool eightBitEncoding = encoding.empty() || equalsIgnoreCase(encoding, "8bit") ||
                                equalsIgnoreCase(encoding, "binary") || equalsIgnoreCase(encoding, "7bit");
  // Bytes that no reading converted under no label (an attachment's) are read as the loader reads such text.
  const bool heldUnlabelled = labelledCharset(part).empty() && !containsChar(part.getBodyDb().text(), '\0') &&
                              !isUtf8Text(part.getBodyDb().text());
  if (textual && eightBitEncoding &&
      (!labelledCharset(part).empty() || !part.getReceivedBody().empty() || heldUnlabelled)) {
    const std::string_view head = part.getBodyDb().text().substr(0, 5000);
    if (std::ranges::any_of(head, [](char c) { return static_cast<uint8_t>(c) >= 0x80; })) return &part;
  }
  if (depth >= kMaxPartDepth) return nullptr;
  for (size_t i = 0; i < part.getNumParts(); ++i) {
    if (const MimeMessage2* found = firstEightBitText(*part.getPart(i), depth + 1)) return found;
  }
  return nullptr;
}

bool holdsSetC1Control(const MimeMessage2& part, int depth) {
  if (part.getCodePage() == codepage::kLatin1 && part.getReceivedBody().empty() && !part.isHeldAsReceived()) {
    const std::string_view text = part.getBodyDb().text();
    for (size_t at = text.find('\xC2'); at != text.npos && at + 1 < text.size();
         at = text.find('\xC2', at + 1)) {
      const auto next = static_cast<uint8_t>(text[at + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  if (depth < 0 || depth >= kMaxPartDepth) return false;
  for (size_t i = 0; i < part.getNumParts(); ++i) {
    if (holdsSetC1Control(*part.getPart(i), depth + 1)) return true;
  }
  return false;
}

}  // namespace

bool ClsMime::readsBackAsText(const MimeMessage2& part, bool parts, LogBase& log) {
  if (!holdsSetC1Control(part, parts ? 0 : -1)) return true;
  log.logError("A C1 control character of the text would read back as another character in a text result.");
  log.logData("Charset", "iso-8859-1");
  return false;
}

// Each part's text is read in the charset that its own label names (an attached message by its own labels);
// a header, and text under no label, in the charset of the first part holding 8-bit text under a label, or
// as UTF-8 where there is none. UTF-16 and UTF-32 are no superset of ASCII, so a header is never read in
// them. Null, with the charset named, where the bytes are not all text in the charset that they are read in.
std::optional<XString> ClsMime::mimeAsText(const MimeMessage2& part, bool bodyOnly, LogBase& log) {
  int codePage = codepage::kUtf8;
  const MimeMessage2* eightBit = firstEightBitText(part, 0);
  if (eightBit) {
    if (log.isVerbose()) log.logInfo("This is 8bit MIME.");
    const std::string label = labelledCharset(*eightBit);
    const int named = label.empty() ? codepage::kNone : _qvCharset{label}.getCodePage();
    if (!equalsIgnoreCase(label, "utf-8") && !codepage::isWide(named)) {
      if (log.isVerbose()) log.logData("totalMimeCharset", label);
      codePage = named;
    }
  }
  if ((codePage == codepage::kLatin1 || codePage == codepage::kNone) && !readsBackAsText(part, true, log))
    return std::nullopt;
  SignedBodyTextScope::readsUnlabelledTextIn(codePage);
  DataBuffer bytes;
  DataBuffer body;
  {
    // Read as UTF-8, the header's names beyond ASCII are written in it.
    std::optional<TextResultScope> asText;
    if (codePage == codepage::kUtf8) asText.emplace();
    // Text alone: data of 8-bit bytes goes in base64.
    const DataAsBase64Scope dataAsBase64;
    // Attached messages go with their line ends as they came.
    const CarriedLinesAsTheyCameScope carriedLines;
    // The body alone is read under the type that the part's header names.
    if (!part.getMimeTextDb(bytes, false, log, true) ||
        (bodyOnly && !part.getMimeTextDb(body, true, log, true)))
      return std::nullopt;
  }
  if (codePage == codepage::kUtf8 && log.isVerbose()) log.logInfo("Interpreting character data as utf-8.");
  const std::string_view whole = bytes.text();
  std::optional<std::string> text = bodyOnly ? mimeBodyAsShownText(whole, body.text(), codePage, log)
                                             : mimeAsShownText(whole, codePage, log);
  if (!text) return log.fail("The MIME is not all text in the charset that it is read in.");
  return XString{std::move(*text)};
}

// Parsed apart first, so that a failure changes nothing.
bool ClsMime::loadInto(ByteView bytes, bool asText, LogBase& log) {
  MimeMessage2* part = requireEntity(log);
  if (!part) return false;
  std::string converted;
  if (!asText) {
    if (auto utf8 = fromUtf16Le(bytes)) {
      log.logInfo("Converting from unicode...");
      converted = std::move(*utf8);
      bytes = asBytes(converted);
    }
  }
  std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  std::string withHeader;
  if (const auto boundary = headerlessBoundary(text)) {
    log.logInfo(asText ? "MIME has no header.  Auto-detecting boundary string (1)"
                       : "MIME has no header.  Auto-detecting boundary string (2)");
    log.logData("boundary", *boundary);
    withHeader = syntheticHeader(*boundary, text).append(text);
    text = withHeader;
    bytes = asBytes(withHeader);
  }
  // Text is loaded as the bytes that hold each part's text in the charset on its label, as the e-mail string
  // loaders read it; text that its label's charset lacks is read as UTF-8 text, as it stands.
  const std::optional<std::string> labelled = asText ? mimeTextToLoad(text, log) : std::nullopt;
  const ByteView parsed = labelled ? asBytes(*labelled) : bytes;
  MimeMessage2 loaded;
  if (!(labelled ? loaded.loadMimeDb(parsed, log)
        : asText ? loaded.loadMimeSb(text, log, true)
                 : loaded.loadMimeDb(parsed, log)))
    return false;
  if (!part->nestsWithin(loaded, 0, log)) return false;
  part->takeFrom(loaded);
  // A body signed in the message's own header is written again as it came, from the bytes that were read.
  part->keepHeaderSignedBody(parsed, log);
  return true;
}

bool ClsMime::LoadMime(const XString& mime) {
  MethodFrame call{*this, "LoadMime"};
  return call.finish(loadInto(mime.bytes(), true, call.log()));
}

bool ClsMime::LoadMimeBytes(ByteView mime) {
  MethodFrame call{*this, "LoadMimeBytes"};
  return call.finish(loadInto(mime, false, call.log()));
}

bool ClsMime::LoadMimeFile(const XString& path) {
  MethodFrame call{*this, "LoadMimeFile"};
  auto bytes = FileSys::readEntireFile(path, call.log());
  return call.finish(bytes && loadInto(bytes->view(), false, call.log()));
}

std::optional<XString> ClsMime::GetMime() {
  MethodFrame call{*this, "GetMime"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  const SignedBodyTextScope signedBody;
  std::optional<XString> text = mimeAsText(*part, false, call.log());
  if (text && signedBody.refused(call.log())) return call.fail();
  return call.finish(std::move(text));
}

std::optional<DataBuffer> ClsMime::GetMimeBytes() {
  MethodFrame call{*this, "GetMimeBytes"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  DataBuffer out;
  if (!part->getMimeTextDb(out, false, call.log())) return call.fail();
  return call.finish(std::optional<DataBuffer>{std::move(out)});
}

bool ClsMime::SaveMime(const XString& path) {
  MethodFrame call{*this, "SaveMime"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  DataBuffer out;
  if (!part->getMimeTextDb(out, false, call.log())) return call.fail();
  return call.finish(FileSys::writeEntireFile(path, out.view(), call.log()));
}

std::optional<XString> ClsMime::GetXml() {
  MethodFrame call{*this, "GetXml"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  std::optional<std::string> xml = part->getXmlText(call.log());
  if (!xml) return call.fail();
  return call.finish(std::optional<XString>{std::move(*xml)});
}

bool ClsMime::LoadXml(const XString& xml) {
  MethodFrame call{*this, "LoadXml"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  auto loaded = MimeMessage2::createFromXml(xml, "mime_message", false, call.log());
  if (!loaded) return call.fail("Failed to create MIME from XML");
  if (!part->nestsWithin(*loaded, 0, call.log())) return call.fail();
  part->takeFrom(*loaded);
  return call.finish(true);
}

// The entity's fields.

#define QV_MIME_GET(expression)        \
  const MimeMessage2* part = entity(); \
  return part ? XString{expression} : XString{};

XString ClsMime::get_ContentType() const {
    QV_MIME_GET(part->getContentType())} XString ClsMime::get_Charset() const {
    QV_MIME_GET(part->labelledCharsetName())} XString ClsMime::get_Filename() const {
    QV_MIME_GET(part->getFilename())} XString ClsMime::get_Disposition() const {
    QV_MIME_GET(part->getDisposition())} XString ClsMime::get_Encoding() const {
    QV_MIME_GET(part->getTransferEncoding())} XString ClsMime::get_Boundary() const {
    QV_MIME_GET(part->contentType().m_boundary)} XString ClsMime::get_Micalg() const {
    QV_MIME_GET(part->contentType().m_micalg)} XString ClsMime::get_Protocol() const {
    QV_MIME_GET(part->contentType().m_protocol)}

Refusal ClsMime::put_ContentType(const XString& type) {
  LightFrame call{*this, "put_ContentType"};
  const auto line = headerLineValue(type.view());
  if (!line) return {std::string{kHeaderLineBreakRefusal}};
  MimeMessage2* part = requireEntity(call.log());
  if (givesParameters(*line)) {
    call.log().logData("contentType", *line);
    call.log().logError(kTypeGivesParameters);
    return {std::string{kTypeGivesParameters}};
  }
  if (part && part->refusesEmptyMessageType(*line, call.log())) return {std::string{kEmptyAttachedMessage}};
  if (part && !part->takesType(*line, call.log())) return {std::string{kTypeOverParts}};
  if (part && !part->setContentType(*line, true, call.log())) return {"The MIME parts are nested too deep."};
  return {};
}

Refusal ClsMime::put_Charset(const XString& charset) {
  LightFrame call{*this, "put_Charset"};
  const auto line = headerLineValue(charset.view());
  if (!line) return {std::string{kHeaderLineBreakRefusal}};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return {};
  // A charset makes a part of no type text/plain, as every reader reads such a part, so its field names a
  // type and its text is written in that charset.
  const bool typeless = part->contentType().m_mediaType.empty() && part->getNumParts() == 0;
  // A name that chooses no charset ("default", "x-user-defined") chooses UTF-8, in which the text is
  // written, so that the part is labelled with the charset that writes it.
  _qvCharset chosen;
  if (!chosen.setByNameForText(trimmed(*line))) {
    call.log().logError("Unknown charset.");
    call.log().logData("charset", *line);
    return {};
  }
  // Set to any name, the charset is the caller's choice: the label is made again, and received 8-bit
  // header fields are then made in it.
  part->setCharsetFrom(chosen, call.log(), true);
  if (typeless) part->setContentType("text/plain", true, call.log());
  return {};
}

Refusal ClsMime::put_Filename(const XString& name) {
  LightFrame call{*this, "put_Filename"};
  const auto line = headerLineValue(name.view());
  if (!line) return {std::string{kHeaderLineBreakRefusal}};
  if (MimeMessage2* part = requireEntity(call.log())) part->setFilename(*line, call.log());
  return {};
}

Refusal ClsMime::put_Disposition(const XString& disposition) {
  LightFrame call{*this, "put_Disposition"};
  const auto line = headerLineValue(disposition.view());
  if (!line) return {std::string{kHeaderLineBreakRefusal}};
  if (MimeMessage2* part = requireEntity(call.log())) part->setDispositionType(*line, call.log());
  return {};
}

Refusal ClsMime::put_Encoding(const XString& encoding) {
  LightFrame call{*this, "put_Encoding"};
  const auto line = headerLineValue(encoding.view());
  if (!line) return {std::string{kHeaderLineBreakRefusal}};
  if (MimeMessage2* part = requireEntity(call.log())) part->setTransferEncoding(*line, call.log());
  return {};
}

int ClsMime::get_NumHeaderFields() const {
  const MimeMessage2* part = entity();
  return part ? static_cast<int>(part->getNumHeaderFields()) : 0;
}

std::optional<XString> ClsMime::GetHeaderField(const XString& name) {
  LightFrame call{*this, "GetHeaderField"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  auto value = part->getHeaderFieldUtf8(name, call.log());
  if (!value) return call.fail("No such header field.");
  return XString{std::move(*value)};
}

namespace {

// A field of addresses takes the caller's text whole or refuses it: one trimmed of a line end, or cut at a
// CR, LF or NUL, would be another text than the caller's, and MailMan would send to it.
bool refusesAddressValue(const XString& name, const XString& value, LogBase& log) {
  if (!Email2::holdsAddresses(name.view())) return false;
  if (value.view().find_first_of(std::string_view{"\r\n\0", 3}) == std::string_view::npos) return false;
  log.logData("name", trimmed(name.view()));
  log.logError("The value of an address field holds CR, LF or NUL.");
  return true;
}

}  // namespace

bool ClsMime::SetHeaderField(const XString& name, const XString& value) {
  MethodFrame call{*this, "SetHeaderField"};
  if (refusesAddressValue(name, value, call.log())) return call.fail();
  const auto line = headerLineValue(value.view());
  if (!line) return call.fail("The value holds a CR or LF, which would end its header line.");
  MimeMessage2* part = requireEntity(call.log());
  return call.finish(part && part->setHeaderField(name, *line, call.log()));
}

bool ClsMime::AddHeaderField(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddHeaderField"};
  if (refusesAddressValue(name, value, call.log())) return call.fail();
  const auto line = headerLineValue(value.view());
  if (!line) return call.fail("The value holds a CR or LF, which would end its header line.");
  MimeMessage2* part = requireEntity(call.log());
  return call.finish(part && part->addHeaderField(name, *line, call.log()));
}

Attempt ClsMime::RemoveHeaderField(const XString& name, bool all) {
  LightFrame call{*this, "RemoveHeaderField"};
  MimeMessage2* part = requireEntity(call.log());
  return {.succeeded = part && part->removeHeaderField(name, all, call.log())};
}

// The tree.

int ClsMime::get_NumParts() const {
  const MimeMessage2* part = entity();
  return part ? static_cast<int>(part->getNumParts()) : 0;
}

Ref<ClsMime> ClsMime::GetPart(int index) {
  MethodFrame call{*this, "GetPart"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  MimeMessage2* sub = index >= 0 ? part->getPart(static_cast<size_t>(index)) : nullptr;
  if (!sub) {
    call.log().logError("Failed to get MIME message part");
    call.log().logDataLong("num_parts", static_cast<int64_t>(part->getNumParts()));
    call.log().logDataLong("requested_part_index", index);
    return call.fail();
  }
  Ref<ClsMime> object = makeRef<ClsMime>();
  object->m_shared = m_shared;
  object->m_entityId = sub->id();
  object->m_useXPkcs7 = m_useXPkcs7;
  object->setSystemCerts(getSystemCerts());
  return call.finish(object);
}

// A copy of the other's entity; signed content keeps its exact bytes.
bool ClsMime::AppendPart(ClsMime& other) {
  MethodFrame call{*this, "AppendPart"};
  MimeMessage2* part = requireEntity(call.log());
  MimeMessage2* appended = other.requireEntity(call.log());
  if (!part || !appended) return call.fail();
  if (appended->isEmptyMessage()) return call.fail(kEmptyAttachedMessage);
  auto copy = appended->clonePart(call.log());
  if (!copy || !readyForPart(*part, *copy, call.log())) return call.fail();
  part->addPart(std::move(copy));
  return call.finish(true);
}

bool ClsMime::readyForPart(MimeMessage2& part, const MimeMessage2& appended, LogBase& log) {
  if (!part.nestsWithin(appended, 1, log)) return false;
  if (part.isMultipart()) return part.bodyBecomesFirstPart(log) && part.delimitsParts(log);
  log.logData("content-type", part.getContentType());
  log.logInfo("Not already multipart, therefore changing to multipart/mixed...");
  // The part's own content becomes the first sub-part.
  return convertToMultipart("multipart/mixed", log);
}

bool ClsMime::RemovePart(int index) {
  MethodFrame call{*this, "RemovePart"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  if (index < 0 || static_cast<size_t>(index) >= part->getNumParts()) return call.fail("Index out of range");
  part->removePart(static_cast<size_t>(index));
  return call.finish(true);
}

bool ClsMime::NewMultipartMixed() {
  MethodFrame call{*this, "NewMultipartMixed"};
  MimeMessage2* part = requireEntity(call.log());
  return call.finish(part && part->newMultipartMixed(call.log()));
}

bool ClsMime::NewMultipartAlternative() {
  MethodFrame call{*this, "NewMultipartAlternative"};
  MimeMessage2* part = requireEntity(call.log());
  return call.finish(part && part->newMultipartAlternative(call.log()));
}

bool ClsMime::NewMultipartRelated() {
  MethodFrame call{*this, "NewMultipartRelated"};
  MimeMessage2* part = requireEntity(call.log());
  return call.finish(part && part->newMultipartRelated(call.log()));
}

std::optional<XString> ClsMime::GetStructure(const XString& format) {
  LightFrame call{*this, "GetStructure"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  std::string out;
  part->getStructure(containsSubstringNoCase(format, "xml") ? 1 : 0, 0, out);
  return XString{std::move(out)};
}

bool ClsMime::IsMultipart() {
  const MimeMessage2* part = entity();
  return part && part->isMultipart();
}

bool ClsMime::IsSigned() {
  const MimeMessage2* part = entity();
  return part && (part->isMultipartSigned() || part->isSignedData(getLog()));
}

bool ClsMime::IsEncrypted() {
  const MimeMessage2* part = entity();
  return part && part->isEncrypted();
}

bool ClsMime::ContainsSignedParts() {
  const MimeMessage2* part = entity();
  return part && part->containsSignedParts(getLog());
}

bool ClsMime::ContainsEncryptedParts() {
  const MimeMessage2* part = entity();
  return part && part->containsEncryptedParts();
}

// Bodies.

std::optional<XString> ClsMime::GetBodyDecoded() {
  LightFrame call{*this, "GetBodyDecoded"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  // A text body is held as UTF-8 unless it came in bytes that are not all text in its charset. An attachment,
  // and a part of a type that is not read as text, keeps the bytes that came, in the charset of its label.
  const bool isText = beginsWithIgnoreCase(part->typeAsRead(), "text/");
  bool inItsCharset = part->isHeldAsReceived();
  int codePage = inItsCharset ? part->getCodePage() : codepage::kUtf8;
  if (!inItsCharset && part->getCodePage() == codepage::kNone) {
    const int labelled = part->labelledCodePage(call.log());
    if (labelled != codepage::kNone && labelled != codepage::kUtf8) {
      // US-ASCII is read as Latin-1, as the loader reads it.
      inItsCharset = true;
      codePage = labelled == codepage::kUsAscii ? codepage::kLatin1 : labelled;
      LogNull quiet;
      if (std::optional<std::string> text = wholeBytesToText(part->getBodyDb().view(), codePage, quiet))
        return XString{std::move(*text)};
    }
  }
  std::optional<std::string> text = inItsCharset ? std::nullopt : utf8TextOf(part->getBodyDb().view());
  // Text under no charset known here that no reading converted (an attachment keeps its bytes) reads as the
  // loader reads such text; bytes with a NUL are no text.
  if (!inItsCharset && isText && !text && part->labelledCodePage(call.log()) == codepage::kNone &&
      !containsChar(part->getBodyDb().text(), '\0'))
    return XString{Email2::textOfUnlabelledBytes(part->getBodyDb().view())};
  if (inItsCharset || (isText && !text)) {
    // Held in the bytes that came, in its charset; otherwise text kept as bytes, read as UTF-8.
    call.log().logError("The body is not all text in its charset.");
    call.log().logData("Charset", CharsetNaming::codePageToCharset(
                                      codePage == codepage::kNone ? codepage::kUtf8 : codePage));
    logFirstInvalid(part->getBodyDb().view(), codePage, call.log());
    std::optional<std::string> shown = bytesToShownText(part->getBodyDb().view(), codePage);
    if (!shown) return call.fail();
    call.log().logInfo("What the charset lacks in the body reads as U+FFFD.");
    return XString{std::move(*shown)};
  }
  return XString{text ? std::move(*text) : std::string{part->getBodyDb().text()}};
}

std::optional<DataBuffer> ClsMime::GetBodyBinary() {
  LightFrame call{*this, "GetBodyBinary"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  std::optional<DataBuffer> bytes = part->getBodyBytesAsWritten(call.log());
  if (!bytes) return call.fail();
  return bytes;
}

bool ClsMime::SetBodyFromPlainText(const XString& text) {
  MethodFrame call{*this, "SetBodyFromPlainText"};
  MimeMessage2* part = requireEntity(call.log());
  return call.finish(part && charsetCarries(*part, text.view(), call.log()) &&
                     part->setBodyFromPlainText(text, call.log()));
}

bool ClsMime::SetBodyFromBinary(ByteView bytes) {
  MethodFrame call{*this, "SetBodyFromBinary"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part || !part->takesBody(call.log())) return call.fail();
  part->setBodyBytes(bytes);
  if (part->getContentType().empty()) part->setContentType("application/octet-stream", true, call.log());
  // The bytes are written as they are: under the charset that the entity names where it reads them, else
  // under the one that they show, for text, or under none.
  const int named = part->getCodePage();
  int label = labelReadsBytes(named, bytes) ? named : codepage::kNone;
  if (label == codepage::kNone && beginsWithIgnoreCase(part->typeAsRead(), "text/"))
    label = codePageShownBy(bytes);
  if (label != named) {
    part->removeCharset(call.log());
    if (label != codepage::kNone) (void)part->setCharset(CharsetNaming::labelFor(label, bytes), call.log());
  }
  // Text under a label is held as UTF-8 and written in its charset: what the label reads is held beside the
  // bytes, which the writers put back.
  if (label != codepage::kNone && label != codepage::kUtf8 && label != codepage::kUsAscii) {
    LogNull quiet;
    if (const std::optional<XString> text = charsetBytesToText(part->getCharsetName(), bytes, quiet))
      part->setBodyReadFrom(bytes, text->getUtf8(), label);
    else
      part->removeCharset(call.log());
  }
  part->setTransferEncoding("base64", call.log());
  return call.finish(true);
}

}  // namespace quorvan
