// The header fields of a MIME part: reading and setting them, and the values kept taken apart from them.
#include <algorithm>

#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "mime/content_type.h"
#include "mime/field_syntax.h"
#include "mime/mime_message.h"
#include "mime/mime_message_internal.h"
#include "text/codecs/content_coding.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace mime_message_internal {

bool saysFormatFlowed(std::string_view typeValue) {
  return std::ranges::any_of(parametersOf(typeValue), [](const StringPair& item) {
    return equalsIgnoreCase(item.key, "format") && beginsWithIgnoreCase(item.value, "flowed");
  });
}

std::string decodeWords(std::string_view value, LogBase& log) {
  if (!hasEncodedWordMarker(value)) return std::string{value};
  return ContentCoding::QB_DecodeToUtf8(value, log);
}

}  // namespace mime_message_internal

using mime_message_internal::decodeWords;
using mime_message_internal::saysFormatFlowed;

namespace {

// The fields whose values are also kept taken apart.
constexpr std::string_view kCachedFields[] = {"content-type", "content-disposition", "content-id",
                                              "content-transfer-encoding"};

// The text of a field: decoded where it keeps its encoded words, as it is where it was decoded when set.
std::string decodedValue(const MimeField& field, LogBase& log) {
  return field.keepsEncodedWords() ? decodeWords(field.value(), log) : std::string{field.value()};
}

}  // namespace

std::optional<std::string> MimeMessage2::getHeaderFieldName(size_t index) const {
  const MimeField* field = m_header.getFieldAt(index);
  if (!field) return std::nullopt;
  return std::string{field->name()};
}

std::optional<std::string> MimeMessage2::getHeaderFieldValue(size_t index, bool decode, LogBase& log) const {
  const MimeField* field = m_header.getFieldAt(index);
  if (!field) return std::nullopt;
  return decode ? decodedValue(*field, log) : std::string{field->value()};
}

std::optional<std::string> MimeMessage2::getHeaderFieldUtf8(std::string_view name, LogBase& log,
                                                            bool decode) const {
  const MimeField* field = m_header.findMimeField(name);
  if (!field) return std::nullopt;
  return decode ? decodedValue(*field, log) : std::string{field->value()};
}

std::optional<std::string> MimeMessage2::getHeaderFieldAttribute(std::string_view field,
                                                                 std::string_view attribute) const {
  return m_header.getSubFieldUtf8(field, attribute);
}

// A line break or NUL anywhere in a field name, even before it, is refused rather than trimmed: the field
// written would be another than the one named.
static bool refusesFieldName(std::string_view name, LogBase& log) {
  if (!containsAnyOf(name, std::string_view{"\r\n\0", 3})) return false;
  log.logError("A header field name must not hold a CR, LF or NUL.");
  return true;
}

void MimeMessage2::copyHeaderField(const MimeField& field, LogBase& log) {
  const Edit edit;
  m_header.appendFieldCopy(field);
  refreshCache(field.name(), log);
}

bool MimeMessage2::refusesEmptyMessageType(std::string_view typeValue, LogBase& log) const {
  if (!m_parts.empty() || !trimmed(m_body.text()).empty() ||
      !isMessageMediaType(lowercaseMediaType(typeValue)))
    return false;
  log.logData("contentType", trimmed(typeValue));
  log.logError(kEmptyAttachedMessage);
  return true;
}

bool MimeMessage2::addHeaderField(std::string_view name, std::string_view value, LogBase& log) {
  const Edit edit;
  if (refusesFieldName(name, log)) return false;
  name = trimmed(name);
  // A second field of a kind that a part holds once would leave the readers to choose one, and the part's
  // own reading of it (the type and charset its body is written under) to the first: it takes the place of
  // the one there, as SetHeaderField does, relabelling and converting the body as that does.
  if (isOneOnlyContentField(name) && m_header.hasField(name)) return setHeaderField(name, value, log);
  if (equalsIgnoreCase(name, "Content-Type") &&
      (refusesEmptyMessageType(value, log) ||
       refusesBoundaryOf(value, log, m_header.getMimeFieldUtf8("Content-Type").value_or("")) ||
       !takesType(value, log)))
    return false;
  std::optional<BodyAsWritten> written;
  if (equalsIgnoreCase(name, "Content-Type")) written.emplace(*this, value);
  if (written && !written->ready(log)) return false;
  if (!m_header.appendMimeField(name, trimmed(value), log)) return false;
  refreshCache(name, log);
  return !written || written->settle(log);
}

bool MimeMessage2::setHeaderField(std::string_view name, std::string_view value, LogBase& log) {
  const Edit edit;
  if (refusesFieldName(name, log)) return false;
  name = trimmed(name);
  value = trimmed(value);
  if (value.empty()) {
    // No type is no multipart either: the parts would be lost to every reader.
    if (equalsIgnoreCase(name, "Content-Type") && !takesType(value, log)) return false;
    const std::string ownName{name};
    m_header.removeMimeField(ownName, true);
    refreshCache(ownName, log);
    return true;
  }
  if (equalsIgnoreCase(name, "Content-Type") &&
      (refusesEmptyMessageType(value, log) ||
       refusesBoundaryOf(value, log, m_header.getMimeFieldUtf8("Content-Type").value_or("")) ||
       !takesType(value, log)))
    return false;
  std::optional<BodyAsWritten> written;
  if (equalsIgnoreCase(name, "Content-Type")) written.emplace(*this, value);
  if (written && !written->ready(log)) return false;
  if (!m_header.replaceMimeFieldUtf8(name, value, log)) return false;
  refreshCache(name, log);
  return !written || written->settle(log);
}

bool MimeMessage2::removeHeaderField(std::string_view name, bool all, LogBase& log) {
  const Edit edit;
  if (equalsIgnoreCase(name, "Content-Type") && !takesType("", log)) return false;
  const std::string ownName{name};
  m_header.removeMimeField(ownName, all);
  // The part's reading of a content field is what the header now holds, a later one of its kind or none.
  refreshCache(ownName, log);
  return true;
}

bool MimeMessage2::takesType(std::string_view typeValue, LogBase& log) const {
  return !refusesTypeOverParts(typeValue, !m_parts.empty(), log);
}

void MimeMessage2::collapseHeaderFields(std::string_view name, LogBase& log) {
  const Edit edit;
  m_header.collapseMultiple(name, log);
}

bool MimeMessage2::carriesUnlabelledUtf8(bool inDigest) const {
  // Bytes kept as they came, which go out in place of the UTF-8 read from them, are not labelled so.
  if (!m_textFromCaller || !m_parts.empty() || m_charset.getCodePage() != codepage::kNone ||
      !m_receivedBody.empty())
    return false;
  // A part without a type is text/plain, but in a digest, where it is a message.
  const MimeField* type = m_header.findMimeField("Content-Type");
  if (!type || trimmed(type->value()).empty()) {
    if (inDigest) return false;
  } else if (!(beginsWithIgnoreCase(getContentType(), "text/") || isPlainTextByDefault(getContentType())) ||
             std::ranges::any_of(parametersOf(type->value()), [](const StringPair& item) {
               return equalsIgnoreCase(item.key, "charset") || beginsWithIgnoreCase(item.key, "charset*");
             })) {
    return false;
  }
  return !is7bit(m_body.text()) && conformsTo(codepage::kUtf8, m_body.view());
}

std::optional<std::string> MimeMessage2::typeOfCallersText(bool inDigest) const {
  const MimeField* type = m_header.findMimeField("Content-Type");
  // A label that names a charset only as this reader reads it (blank, charset*=utf-8'', a name of one
  // letter) names none to any other reader, and one that names no charset known here names none that this
  // writer writes: a caller's text under either is labelled with the charset that writes its bytes, the
  // part's, or UTF-8 where it has none. Decoded bytes that a caller gave in a transfer
  // encoding, read as text in the part's charset, go out as they came: in the charset that read them.
  // So is one under a field that names no readable type, which is text/plain: the field stays as it came but
  // for that label.
  const bool untyped = m_parts.empty() && type && isPlainTextByDefault(getContentType());
  if (m_textFromCaller && m_parts.empty() && type &&
      (beginsWithIgnoreCase(getContentType(), "text/") || untyped)) {
    const std::optional<std::string> label = m_header.getSubFieldUtf8("Content-Type", "charset");
    if (label &&
        (_qvCharset::labelReadOnlyHere(*label) || _qvCharset{*label}.getCodePage() == codepage::kNone)) {
      const DataBuffer bytes = getBodyBytesAsWritten();
      int codePage = m_charset.getCodePage();
      if (codePage == codepage::kNone && receivedBodyUnderLabel()) codePage = m_receivedCodePage;
      if (codePage == codepage::kNone) codePage = is7bit(bytes.text()) ? codepage::kUsAscii : codepage::kUtf8;
      if (untyped) return withCharsetParameter(type->value(), labelOfBodyAsWritten(codePage));
      _qvContentType written = m_contentType;
      written.m_formatFlowed = saysFormatFlowed(type->value());
      _qvCharset charset;
      charset.setByCodePage(codePage);
      return written.write(charset, {.charsetName = labelOfBodyAsWritten(codePage)});
    }
  }
  if (!carriesUnlabelledUtf8(inDigest)) return std::nullopt;
  return type && !trimmed(type->value()).empty() ? withCharsetParameter(type->value(), "utf-8")
                                                 : std::string{"text/plain; charset=utf-8"};
}

void MimeMessage2::markUnderSignature() {
  m_headerUnderSignature = true;
  for (auto& part : m_parts) part->markUnderSignature();
}

MimeHeader MimeMessage2::headerOverSignedBody() const {
  MimeHeader header{m_header};
  if (m_headerSignedContentFields) header.replaceContentFieldsWith(*m_headerSignedContentFields);
  return header;
}

std::optional<std::string> MimeMessage2::getHeaderText(LogBase& log, bool inDigest, bool asItCame) const {
  if (asItCame) {
    const MimeHeader header = headerOverSignedBody();
    return header.getMimeHeader({.received = header.receivedLabel(!m_parts.empty(), m_charsetChosen)},
                                m_charset.getCodePage(), log);
  }
  const std::string_view encoding = writtenTransferEncoding(inDigest);
  // A Content-Type that holds a NUL or names its boundary twice is written from what was read, so that the
  // boundary it names is the one that the parts are written under; what then still holds a NUL, a media
  // type that could not be read, is refused by the field's writer. Under a signature in the header one that
  // names its boundary twice goes as it came, which the signature covers, while the signature still stands
  // over it in the tree being written.
  const MimeField* type = m_header.findMimeField("Content-Type");
  std::string typeAsRead;
  const bool underSignature = m_headerUnderSignature && HeaderSignatureOverScope::standsOver();
  if (type &&
      !(underSignature ? writesAsReceivedUnderSignature(type->value()) : writesAsReceived(type->value()))) {
    // format=flowed is said only where the field said it.
    _qvContentType read = m_contentType;
    read.m_formatFlowed = saysFormatFlowed(type->value());
    // A charset named but not read leaves the text read as the loader reads unlabelled text: the label
    // written says so, as the bytes that go out are those that came.
    _qvCharset charset = m_charset;
    const bool namedCharset = std::ranges::any_of(parametersOf(type->value()), [](const StringPair& item) {
      return equalsIgnoreCase(item.key, "charset") || beginsWithIgnoreCase(item.key, "charset*");
    });
    if (charset.getCodePage() == codepage::kNone && namedCharset && m_parts.empty() &&
        beginsWithIgnoreCase(getContentType(), "text/")) {
      const DataBuffer bytes = getBodyBytesAsWritten();
      if (!is7bit(bytes.text()))
        charset.setByCodePage(conformsTo(codepage::kUtf8, bytes.view()) ? codepage::kUtf8
                                                                        : codepage::kLatin1);
    }
    typeAsRead = read.write(charset, {});
  }
  // A label written by the code page alone names the bytes that go out, whichever setter gave them.
  const int codePage = m_charset.getCodePage();
  if (type && typeAsRead.empty() && !type->isAsReceived() && m_parts.empty() &&
      (CharsetNaming::labelDependsOnBytes(codePage) || codepage::isUtf32(codePage))) {
    const std::string current = m_header.getSubFieldUtf8("Content-Type", "charset").value_or("");
    if (!bodyKeepsLabel(current, codePage))
      typeAsRead = withCharsetParameter(type->value(), labelOfBodyAsWritten(codePage));
  }
  // A part that names no charset is read as US-ASCII (RFC 2045, section 5.2). Text that a setter gave it is
  // held and written in UTF-8, so the label written says so; the part's own fields stay as they were set.
  if (typeAsRead.empty()) typeAsRead = typeOfCallersText(inDigest).value_or("");
  // Received 8-bit fields are judged by the label written, as an e-mail's are.
  if (encoding == m_transferEncoding && typeAsRead.empty())
    return m_header.getMimeHeader({.received = m_header.receivedLabel(!m_parts.empty(), m_charsetChosen)},
                                  m_charset.getCodePage(), log);
  MimeHeader written = m_header;
  if (encoding != m_transferEncoding)
    written.replaceMimeFieldUtf8("Content-Transfer-Encoding", encoding, log);
  if (!typeAsRead.empty() && !written.replaceMimeFieldUtf8("Content-Type", typeAsRead, log))
    return std::nullopt;
  return written.getMimeHeader({.received = written.receivedLabel(!m_parts.empty(), m_charsetChosen)},
                               m_charset.getCodePage(), log);
}

std::vector<_qvEmailAddress> MimeMessage2::getAddressList(std::string_view fieldName, LogBase& log) const {
  const auto value = m_header.getMimeFieldUtf8(fieldName);
  if (!value) return {};
  auto list = _qvEmailAddress::readFieldMailboxes(*value, log);
  for (_qvEmailAddress& address : list) address.m_friendlyName = decodeWords(address.m_friendlyName, log);
  return list;
}

std::vector<_qvEmailAddress> MimeMessage2::extractBcc(LogBase& log) {
  const Edit edit;
  const std::string value = getHeaderFieldUtf8("Bcc", log).value_or("");
  if (value.empty()) return {};
  auto list = _qvEmailAddress::readFieldMailboxes(value, log);
  m_header.removeMimeField("Bcc", true);
  return list;
}

void MimeMessage2::refreshCache(std::string_view fieldName, LogBase& log) {
  const Edit edit;
  if (equalsIgnoreCase(fieldName, "content-type")) {
    readContentType(log);
  } else if (equalsIgnoreCase(fieldName, "content-disposition")) {
    readDisposition(log);
  } else if (equalsIgnoreCase(fieldName, "content-id")) {
    m_contentId = contentIdValue(fieldValueDecoded("Content-ID", log));
  } else if (equalsIgnoreCase(fieldName, "content-transfer-encoding")) {
    m_transferEncoding = transferEncodingWord(fieldValueDecoded("Content-Transfer-Encoding", log));
  }
}

void MimeMessage2::refreshCaches(LogBase& log) {
  const Edit edit;
  for (const std::string_view name : kCachedFields) refreshCache(name, log);
}

std::string MimeMessage2::fieldValueDecoded(std::string_view name, LogBase& log) const {
  const MimeField* field = m_header.findMimeField(name);
  return field ? decodedValue(*field, log) : std::string{};
}

// A field that is there says whether the text is flowed; a setter of one parameter then leaves that as it
// was.
void MimeMessage2::readContentType(LogBase& log) {
  const Edit edit;
  if (const MimeField* field = m_header.findMimeField("Content-Type")) {
    const bool received = field->isAsReceived();
    const std::string value = fieldValueDecoded("Content-Type", log);
    m_contentType.parseReceived(value, m_charset, log);
    // A multipart is held, and written, as the type and the parameters that its parts were read under: text
    // after the subtype would leave other readers one text leaf where this one reads parts.
    if (isMultipartMediaType(m_contentType.m_mediaType)) {
      const std::string held = withoutTextAfterSubtype(value);
      if (held != trimmed(value) && m_header.replaceMimeFieldUtf8("Content-Type", held, log) && received)
        m_header.markFieldReceived("Content-Type");
    }
  } else {
    m_contentType.parse("", m_charset, log);
  }
}

int MimeMessage2::labelledCodePage(LogBase& log) const {
  _qvContentType parsed;
  _qvCharset labelled;
  parsed.parse(fieldValueDecoded("Content-Type", log), labelled, log);
  return labelled.getCodePage();
}

// The items are cut apart as tokens, so quoted text keeps its blanks and semicolons.
void MimeMessage2::readDisposition(LogBase& log) {
  const Edit edit;
  m_disposition.clear();
  m_filename.clear();
  const std::string value = fieldValueDecoded("Content-Disposition", log);
  const TextPieces items = parameterPieces(value);
  if (items.empty()) return;

  m_disposition = dispositionTypeOf(value);

  std::vector<StringPair> parameters;
  for (size_t i = 1; i < items.size(); ++i) {
    const auto item = writtenParameter(items[i]);
    if (!item) continue;
    std::string name{item->name};
    removeAnyOf(name, whitespaceChars);
    // An unquoted value is read whole ("b c.txt", "a.txt (c)"), as the setters hold and write such a name.
    std::string text = fileNameValueOf(*item);
    parameters.push_back({std::move(name), std::move(text)});
  }

  // A plain filename parameter wins over its RFC 2231 form.
  const std::vector<size_t> extended = joinExtendedParameters(parameters, log);
  std::optional<size_t> chosen;
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (!equalsIgnoreCase(parameters[i].key, "filename")) continue;
    chosen = i;
    if (!std::ranges::binary_search(extended, i)) break;
  }
  if (chosen) m_filename = std::move(parameters[*chosen].value);
}

}  // namespace quorvan
