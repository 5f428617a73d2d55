// The setters of a MIME part's Content-Type, charset, transfer encoding and Content-Disposition.
#include "core/log_base.h"
#include "core/utf8.h"
#include "files/fs/file_path.h"
#include "mime/field_syntax.h"
#include "mime/mime_message.h"
#include "mime/mime_message_internal.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

using mime_message_internal::decodeWords;
using mime_message_internal::saysFormatFlowed;

namespace {

// Types after which the S/MIME parameters of an earlier type make no sense.
constexpr std::string_view kPlainTypes[] = {"application/octet-stream", "multipart/mixed",
                                            "multipart/alternative", "multipart/related", "message/rfc822"};

}  // namespace

void MimeMessage2::rebuildContentTypeField(LogBase& log, bool charsetGiven) {
  const Edit edit;
  if (m_rebuildSuppressed) return;
  // A charset whose readers know its bytes by more than one name is labelled by the bytes that go out.
  const int codePage = m_charset.getCodePage();
  std::string_view label;
  if (m_parts.empty() && CharsetNaming::labelDependsOnBytes(codePage)) label = labelOfBodyAsWritten(codePage);
  // UTF-32 only where its text begins with a U+FEFF, which the label must name the byte order of.
  if (m_parts.empty() && codepage::isUtf32(codePage) &&
      labelOfBodyAsWritten(codePage) != CharsetNaming::labelFor(codePage, {}))
    label = labelOfBodyAsWritten(codePage);
  // A received label that names no charset, blank or all comment, over the bytes that came names none to
  // the writer either: those bytes are labelled by what they hold, as the writer labels them where a charset
  // is named but not read, and not by the code page that read them here.
  const MimeField* field = m_header.findMimeField("Content-Type");
  _qvCharset charset = m_charset;
  // A charset that a setter gives is written whatever the field named before.
  if (field && m_bodyAsLoaded && m_parts.empty() && !charsetGiven) {
    const std::optional<std::string> received = m_header.getSubFieldUtf8("Content-Type", "charset");
    if (received && _qvCharset::labelNamesNoCharset(*received)) {
      const DataBuffer bytes = getBodyBytesAsWritten();
      charset.clear();
      if (!is7bit(bytes.text()))
        charset.setByCodePage(conformsTo(codepage::kUtf8, bytes.view()) ? codepage::kUtf8
                                                                        : codepage::kLatin1);
      label = {};
      // The part is from now on the text that its bytes hold under the label written, for every writer and
      // for the next edit, which finds that label and no longer the blank one: the text read in the code
      // page that nobody named would go into the XML form, or out again under the new label, as other text.
      if (!m_isHeldAsReceived && charset.getCodePage() != m_charset.getCodePage()) {
        if (charset.getCodePage() == codepage::kLatin1) {
          setBody(bytesToText(bytes.view(), codepage::kLatin1));
        } else {
          setBodyBytes(bytes.view());
        }
        m_charset = charset;
      }
    }
  }
  const std::string value = m_contentType.write(charset, {.charsetName = label});
  if (value.empty()) {
    m_header.removeMimeField("Content-Type", true);
    return;
  }
  // A setter changes what it names: the field as it stands keeps its other parameters, their comments and
  // RFC 2231 pieces, as every reader read them.
  const bool edits = field && isUtf8Text(field->value());
  if (!edits) {
    m_header.replaceMimeFieldUtf8("Content-Type", value, log);
    return;
  }
  _qvContentType asRead;
  _qvCharset readCharset;
  LogNull quiet;
  asRead.parseReceived(field->value(), readCharset, quiet);
  const std::string unchanged = asRead.write(readCharset, {});
  m_header.replaceMimeFieldUtf8("Content-Type", editedContentType(field->value(), value, unchanged), log);
}

void MimeMessage2::keepFormatAsReceived(LogBase& log) {
  const Edit edit;
  m_contentType.m_formatFlowed = false;
  m_contentType.m_formatAsReceived = true;
  rebuildContentTypeField(log);
}

// A new type says format=flowed as a new part's does; a received part whose text alone changes keeps the
// format it came with.
void MimeMessage2::takeMediaType(std::string type) {
  const Edit edit;
  if (!m_contentType.m_formatAsReceived || type != m_contentType.m_mediaType) {
    m_contentType.m_formatFlowed = !_qvContentType::noFormatFlowed;
    m_contentType.m_formatAsReceived = false;
  }
  m_contentType.m_mediaType = std::move(type);
}

bool MimeMessage2::setContentType(std::string_view type, bool rebuild, LogBase& log) {
  const Edit edit;
  type = trimmed(type);
  if (equalsIgnoreCase(type, m_contentType.m_mediaType)) return true;
  if (!takesType(type, log)) return false;
  std::optional<BodyAsWritten> written;
  if (rebuild) written.emplace(*this, type);
  if (written && !written->ready(log)) return false;
  takeMediaType(toLowerAscii(type));

  const std::string& media = m_contentType.m_mediaType;
  if (media.starts_with("image/") || media.starts_with("text/") || isAmongNames(media, kPlainTypes)) {
    m_contentType.m_protocol.clear();
    m_contentType.m_micalg.clear();
    m_contentType.m_smimeType.clear();
  }
  if (rebuild) rebuildContentTypeField(log);
  return !written || written->settle(log);
}

bool MimeMessage2::setParameter(std::string _qvContentType::*member, std::string_view value, LogBase& log) {
  const Edit edit;
  value = trimmed(value);
  std::string& stored = m_contentType.*member;
  if (equalsIgnoreCase(stored, value)) return false;
  stored = value;
  rebuildContentTypeField(log);
  return true;
}

// The name is held as the field reads it, decoded once, as a loaded one and a file name set are.
void MimeMessage2::setName(std::string_view name, LogBase& log) {
  const Edit edit;
  setParameter(&_qvContentType::m_name, decodeWords(name, log), log);
}

void MimeMessage2::setProtocol(std::string_view protocol, LogBase& log) {
  const Edit edit;
  setParameter(&_qvContentType::m_protocol, protocol, log);
}

void MimeMessage2::setMicalg(std::string_view micalg, LogBase& log) {
  const Edit edit;
  setParameter(&_qvContentType::m_micalg, micalg, log);
}

void MimeMessage2::setBoundary(std::string_view boundary, LogBase& log) {
  const Edit edit;
  setParameter(&_qvContentType::m_boundary, boundary, log);
}

void MimeMessage2::setSmimeType(std::string_view smimeType, LogBase& log) {
  const Edit edit;
  setParameter(&_qvContentType::m_smimeType, smimeType, log);
}

void MimeMessage2::setRelatedType(std::string_view relatedType, LogBase& log) {
  const Edit edit;
  setParameter(&_qvContentType::m_relatedType, relatedType, log);
}

bool MimeMessage2::setContentTypeFields(const ContentTypeFields& fields, LogBase& log) {
  const Edit edit;
  if (fields.type && !takesType(*fields.type, log)) return false;
  std::optional<BodyAsWritten> written;
  if (fields.type) written.emplace(*this, *fields.type);
  if (written && !written->ready(log)) return false;
  m_rebuildSuppressed = true;
  if (fields.type) setContentType(*fields.type, false, log);
  if (fields.name) setName(*fields.name, log);
  if (fields.protocol) setProtocol(*fields.protocol, log);
  if (fields.micalg) setMicalg(*fields.micalg, log);
  if (fields.boundary) {
    setBoundary(*fields.boundary, log);
  } else if (!isMultipart()) {
    m_contentType.m_boundary.clear();
  }
  if (fields.smimeType) setSmimeType(*fields.smimeType, log);
  if (fields.relatedType) setRelatedType(*fields.relatedType, log);
  m_rebuildSuppressed = false;
  rebuildContentTypeField(log);
  return !written || written->settle(log);
}

void MimeMessage2::appendTextCharset(std::string& out) const {
  const std::string& media = m_contentType.m_mediaType;
  if (beginsWithIgnoreCase(media, "text") || beginsWithIgnoreCase(media, "message"))
    out += m_charset.getName();
}

bool MimeMessage2::setCharset(std::string_view name, LogBase& log) {
  const Edit edit;
  _qvCharset charset;
  if (!charset.setByName(trimmed(name))) return log.fail("Not a known charset.", "charset", name);
  setCharsetFrom(charset, log);
  return true;
}

void MimeMessage2::setCharsetFrom(const _qvCharset& charset, LogBase& log, bool relabel) {
  const Edit edit;
  // A charset chosen, or none, in place of a label not known here replaces that label too.
  const bool keepsUnknownLabel =
      charset.getCodePage() == codepage::kNone && !m_contentType.m_unknownCharset.empty();
  if (charset.getCodePage() == m_charset.getCodePage() && !relabel && !keepsUnknownLabel) return;
  // A received label that names no charset (blank, all comment) had the bytes that came read in a code page
  // nobody named: a charset given over them takes them as the text they hold, as the writer labels them
  // where none is given, and never converts them from that code page. So does one of us-ascii over 8-bit
  // bytes that are UTF-8, which are no text of that label and which no reading in another code page gives.
  if (charset.getCodePage() != codepage::kNone && m_bodyAsLoaded && m_parts.empty() &&
      !m_receivedBody.empty()) {
    const std::optional<std::string> received = m_header.getSubFieldUtf8("Content-Type", "charset");
    const DataBuffer& bytes = m_receivedBody;
    if (received && _qvCharset::labelNamesNoCharset(*received)) {
      if (conformsTo(codepage::kUtf8, bytes.view())) {
        setBodyBytes(DataBuffer{bytes}.view());
      } else {
        setBody(bytesToText(bytes.view(), codepage::kLatin1));
      }
    } else if (m_receivedUnder == codepage::kUsAscii && !is7bit(bytes.text()) &&
               !containsChar(bytes.text(), '\0') && conformsTo(codepage::kUtf8, bytes.view())) {
      setBodyBytes(DataBuffer{bytes}.view());
    }
  }
  m_charset = charset;
  m_contentType.m_unknownCharset.clear();
  if (relabel) m_charsetChosen = true;
  // A new label is no new format: the field says format=flowed only where it said so before.
  if (const MimeField* type = m_header.findMimeField("Content-Type"))
    m_contentType.m_formatFlowed = saysFormatFlowed(type->value());
  rebuildContentTypeField(log, charset.getCodePage() != codepage::kNone);
}

void MimeMessage2::removeCharset(LogBase& log) {
  const Edit edit;
  if (m_charset.getCodePage() == codepage::kNone && m_contentType.m_unknownCharset.empty()) return;
  m_charset.clear();
  m_contentType.m_unknownCharset.clear();
  rebuildContentTypeField(log);
}

void MimeMessage2::setTransferEncoding(std::string_view encoding, LogBase& log) {
  const Edit edit;
  encoding = trimmed(encoding);
  if (encoding.empty()) {
    m_header.removeMimeField("Content-Transfer-Encoding", true);
  } else {
    m_header.replaceMimeFieldUtf8("Content-Transfer-Encoding", encoding, log);
  }
  refreshCache("content-transfer-encoding", log);
}

void MimeMessage2::carryEightBitText(std::string_view utf8, LogBase& log) {
  const Edit edit;
  if (equalsIgnoreCase(m_transferEncoding, "7bit") && !is7bit(utf8)) setTransferEncoding("8bit", log);
}

void MimeMessage2::setDisposition(std::string_view type, std::string_view filename, LogBase& log) {
  const Edit edit;
  type = trimmed(type);
  filename = trimmed(filename);
  if (type.empty() && filename.empty()) {
    m_header.removeMimeField("Content-Disposition", true);
  } else {
    std::string value{type};
    if (!filename.empty()) value += "; filename=" + toQuotedString(filename);
    m_header.replaceMimeFieldUtf8("Content-Disposition", value, log);
  }
  readDisposition(log);
}

void MimeMessage2::setDispositionType(std::string_view type, LogBase& log) {
  const Edit edit;
  if (trimmed(type).empty()) return setDisposition("", "", log);
  // The field as it stands keeps every other parameter. A file name given in the pieces of RFC 2231 stays
  // in them, with its plain form where it has one too: readers differ on which of the two they take, and
  // each keeps its reading. Another is held decoded, and the field decodes what it is given.
  const std::optional<std::string> field{m_header.getMimeFieldUtf8("Content-Disposition")};
  // Parameters given with the type take the place of those of their names, a file name given that of the
  // name held in every form, so that the field names one file, the one that the getter reads.
  if (parameterPieces(type).size() > 1) {
    const GivenDisposition given = dispositionOverField(field.value_or(""), type, log);
    m_header.replaceMimeFieldUtf8("Content-Disposition", given.field, log);
    // `filename=""` names no file: nor does the Content-Type then, whose name every reader would take.
    if (given.filename && given.filename->empty() && !m_contentType.m_name.empty()) setName("", log);
    return readDisposition(log);
  }
  if (field && !trimmed(*field).empty()) {
    const std::string name = m_filename.empty() ? std::string{} : toQuotedString(asGivenAgain(m_filename));
    const bool inPieces = !extendedPiecesOf(*field, "filename").empty();
    m_header.replaceMimeFieldUtf8(
        "Content-Disposition",
        editedDisposition(*field, type, inPieces ? std::nullopt : std::optional<std::string_view>{name}),
        log);
    return readDisposition(log);
  }
  // The name is held decoded, and the field decodes what it is given.
  setDisposition(type, asGivenAgain(m_filename), log);
}

void MimeMessage2::setFilename(std::string_view name, LogBase& log) {
  const Edit edit;
  std::string type = m_disposition;
  name = trimmed(name);
  if (!name.empty() && type.empty()) type = "attachment";
  // A new name replaces the old one, its pieces and what stood with it up to the ';'; the other parameters
  // of the field stay as they stood.
  const std::optional<std::string> field{m_header.getMimeFieldUtf8("Content-Disposition")};
  if (field && !trimmed(*field).empty() && !type.empty()) {
    const std::string written = name.empty() ? std::string{} : toQuotedString(name);
    m_header.replaceMimeFieldUtf8("Content-Disposition", editedDisposition(*field, type, written), log);
    return readDisposition(log);
  }
  setDisposition(type, name, log);
}

void MimeMessage2::stripFilenamePaths(LogBase& log) {
  const Edit edit;
  // The names are held decoded, and the setters decode what they are given. Only a name that holds a path
  // is set again: set, a field is made anew, and its received pieces would be joined (`name*1`, `name*3`
  // as one name) or their bytes read in another charset.
  if (const std::string_view file = _qvFilePath::getFinalPathPart(m_filename); file != m_filename)
    setFilename(asGivenAgain(file), log);
  if (const std::string_view name = _qvFilePath::getFinalPathPart(m_contentType.m_name);
      name != m_contentType.m_name)
    setName(asGivenAgain(name), log);
  for (const auto& part : m_parts) part->stripFilenamePaths(log);
}

std::string MimeMessage2::labelledCharsetName() const {
  if (m_charset.getCodePage() != codepage::kNone || !m_parts.empty()) return std::string{m_charset.getName()};
  const std::optional<std::string> label = m_header.getSubFieldUtf8("Content-Type", "charset");
  // A label that is blank, or all comment, names no charset.
  if (!label || _qvCharset::labelNamesNoCharset(*label)) return {};
  const _qvCharset named{trimmed(*label)};
  return named.getCodePage() == codepage::kNone ? std::string{} : std::string{named.getName()};
}

}  // namespace quorvan
