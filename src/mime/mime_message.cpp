#include "mime/mime_message.h"

#include <algorithm>
#include <atomic>

#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "files/fs/file_path.h"
#include "mime/boundary_gen.h"
#include "mime/field_syntax.h"
#include "mime/header_signed_body.h"
#include "text/codecs/content_coding.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

std::atomic<uint32_t> lastId = 0;

uint32_t nextId() {
  uint32_t id = ++lastId;
  while (id == 0) id = ++lastId;
  return id;
}

bool saysFormatFlowed(std::string_view typeValue) {
  return std::ranges::any_of(parametersOf(typeValue), [](const StringPair& item) {
    return equalsIgnoreCase(item.key, "format") && beginsWithIgnoreCase(item.value, "flowed");
  });
}

// The fields whose values are also kept taken apart.
constexpr std::string_view kCachedFields[] = {"content-type", "content-disposition", "content-id",
                                              "content-transfer-encoding"};

// Types after which the S/MIME parameters of an earlier type make no sense.
constexpr std::string_view kPlainTypes[] = {"application/octet-stream", "multipart/mixed",
                                            "multipart/alternative", "multipart/related", "message/rfc822"};

std::string decodeWords(std::string_view value, LogBase& log) {
  if (!hasEncodedWordMarker(value)) return std::string{value};
  return ContentCoding::QB_DecodeToUtf8(value, log);
}

// The text of a field: decoded where it keeps its encoded words, as it is where it was decoded when set.
std::string decodedValue(const MimeField& field, LogBase& log) {
  return field.keepsEncodedWords() ? decodeWords(field.value(), log) : std::string{field.value()};
}

std::string_view beforeSemicolon(std::string_view value) {
  return trimmed(getBefore(trimmed(value), ";"));
}

// How much of an unquoted file name as written is the name: its words with the comments between them, the
// blanks between them going as the caller removes them ("report (1).pdf"), but not the comments after the
// last. Where a quoted string follows the first word, the name is that word, as every reader reads it.
size_t unquotedNameLength(std::string_view written) {
  size_t end = 0;
  for (size_t at = 0, depth = 0; at < written.size(); ++at) {
    const char c = written[at];
    if (depth > 0 && c == '\\') {
      ++at;
    } else if (c == '(') {
      ++depth;
    } else if (depth > 0 && c == ')') {
      --depth;
    } else if (depth == 0 && c == '"') {
      return valueLength(written);
    } else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      end = at + 1;
    }
  }
  return end;
}

}  // namespace

std::string_view contentIdValue(std::string_view value) {
  value = trimmed(value);
  // Blanks and comments may stand before the '<' (RFC 5322 CFWS).
  const size_t start = pastCommentsAndBlanks(value);
  if (start >= value.size() || value[start] != '<') return beforeSemicolon(value);
  // The '>' that ends it, past a quoted local part or a domain literal that may hold one.
  char within = '\0';
  bool inDomain = false;
  for (size_t at = start + 1; at < value.size(); ++at) {
    const char c = value[at];
    if (within != '\0' && c == '\\') {
      ++at;
    } else if (within == '"' ? c == '"' : within == '[' && c == ']') {
      within = '\0';
    } else if (within != '\0') {
      continue;
    } else if (c == '"' || (c == '[' && inDomain)) {
      within = c;
    } else if (c == '@') {
      inDomain = true;
    } else if (c == '>') {
      return value.substr(start, at + 1 - start);
    }
  }
  return beforeSemicolon(value);
}

std::string_view contentIdWithoutBrackets(std::string_view value) {
  std::string_view id = contentIdValue(value);
  if (id.starts_with('<')) id.remove_prefix(1);
  if (id.ends_with('>')) id.remove_suffix(1);
  return id;
}

MimeMessage2::MimeMessage2() : m_id{nextId()} {}

MimeMessage2::~MimeMessage2() = default;

void MimeMessage2::clear() {
  const Edit edit;
  m_body.clear();
  m_receivedBody.clear();
  m_receivedCodePage = 0;
  m_receivedUnder = 0;
  m_receivedInGivenCharset = false;
  m_utf8ReadUnder = 0;
  m_isHeldAsReceived = false;
  m_bodyAsLoaded = false;
  m_textFromCaller = false;
  m_endsAtDelimiter = false;
  m_lineEndsAtDelimiter.reset();
  m_keepsOwnCharset = false;
  m_charsetChosen = false;
  m_contentType.clear();
  m_disposition.clear();
  m_transferEncoding.clear();
  m_filename.clear();
  m_contentId.clear();
  m_header.clearHeader();
  m_signedContent.clear();
  m_signedTree = {};
  m_signedInHeader = false;
  m_headerUnderSignature = false;
  m_contentFieldsAsLoaded.clear();
  m_headerSignedBody.clear();
  m_headerSignedFields.clear();
  m_headerSignedContentFields.reset();
  m_headerSignedTree = {};
  m_headerSignedAsText.forget();
  m_headerSignedStandsAt.store(0, std::memory_order_relaxed);
  m_preambleAsRead.clear();
  m_epilogueAsRead.clear();
  m_parts.clear();
}

std::unique_ptr<MimeMessage2> MimeMessage2::clonePart(LogBase& log) const {
  // A part that no writer puts out is not copied: the log names the field or the charset that stops it.
  DataBuffer written;
  if (!getMimeTextDb(written, false, log)) return nullptr;
  return clonePart(0, log);
}

std::unique_ptr<MimeMessage2> MimeMessage2::clonePart(size_t depth, LogBase& log) const {
  if (depth > kMaxNesting) {
    log.logError("The part nests too deep to be copied.");
    return nullptr;
  }
  auto copy = std::make_unique<MimeMessage2>();
  copy->m_charset = m_charset;
  copy->m_charsetChosen = m_charsetChosen;
  copy->m_contentType = m_contentType;
  copy->m_signedContent = m_signedContent;
  copy->m_signedTree = m_signedTree;
  copy->m_signedInHeader = m_signedInHeader;
  copy->m_headerUnderSignature = m_headerUnderSignature;
  copy->m_contentFieldsAsLoaded = m_contentFieldsAsLoaded;
  copy->m_headerSignedBody = m_headerSignedBody;
  copy->m_headerSignedFields = m_headerSignedFields;
  copy->m_headerSignedContentFields = m_headerSignedContentFields;
  copy->m_headerSignedTree = m_headerSignedTree;
  copy->m_headerSignedAsText = m_headerSignedAsText;
  copy->m_preambleAsRead = m_preambleAsRead;
  copy->m_epilogueAsRead = m_epilogueAsRead;
  copy->m_rebuildSuppressed = m_rebuildSuppressed;
  copy->m_body = m_body;
  copy->m_receivedBody = m_receivedBody;
  copy->m_receivedCodePage = m_receivedCodePage;
  copy->m_receivedUnder = m_receivedUnder;
  copy->m_receivedInGivenCharset = m_receivedInGivenCharset;
  copy->m_keepsOwnCharset = m_keepsOwnCharset;
  copy->m_isHeldAsReceived = m_isHeldAsReceived;
  copy->m_utf8ReadUnder = m_utf8ReadUnder;
  copy->m_bodyAsLoaded = m_bodyAsLoaded;
  copy->m_textFromCaller = m_textFromCaller;
  copy->m_endsAtDelimiter = m_endsAtDelimiter;
  copy->m_lineEndsAtDelimiter = m_lineEndsAtDelimiter;
  copy->m_header = m_header;
  copy->m_useMmDescription = m_useMmDescription;
  copy->m_emitMarker = m_emitMarker;
  copy->m_disposition = m_disposition;
  copy->m_transferEncoding = m_transferEncoding;
  copy->m_filename = m_filename;
  copy->m_contentId = m_contentId;
  copy->m_parts.reserve(m_parts.size());
  for (const auto& part : m_parts) {
    auto sub = part->clonePart(depth + 1, log);
    if (!sub) return nullptr;
    copy->m_parts.push_back(std::move(sub));
  }
  return copy;
}

void MimeMessage2::adoptUnwrappedContent(MimeMessage2& content, LogBase& log) {
  const Edit edit;
  if (&content == this) return;
  MimeHeader merged{m_header.control()};
  merged.copyFieldsFrom(m_header);
  for (const std::string_view name : {"Content-Type", "Content-Disposition", "Content-Transfer-Encoding"})
    merged.removeMimeField(name, true);
  merged.replaceFieldsFrom(content.m_header, log);
  merged.setHeaderCodePage(m_header.getHeaderCodePage());
  m_header = std::move(merged);
  m_body = std::move(content.m_body);
  m_receivedBody = std::move(content.m_receivedBody);
  m_receivedCodePage = content.m_receivedCodePage;
  m_receivedUnder = content.m_receivedUnder;
  m_receivedInGivenCharset = content.m_receivedInGivenCharset;
  m_isHeldAsReceived = content.m_isHeldAsReceived;
  m_utf8ReadUnder = content.m_utf8ReadUnder;
  m_bodyAsLoaded = content.m_bodyAsLoaded;
  m_textFromCaller = content.m_textFromCaller;
  m_endsAtDelimiter = content.m_endsAtDelimiter;
  m_lineEndsAtDelimiter = content.m_lineEndsAtDelimiter;
  m_signedContent = std::move(content.m_signedContent);
  m_signedTree = content.m_signedTree;
  m_preambleAsRead = std::move(content.m_preambleAsRead);
  m_epilogueAsRead = std::move(content.m_epilogueAsRead);
  for (auto& sub : content.m_parts) m_parts.push_back(std::move(sub));
  content.m_parts.clear();
  m_charset = content.m_charset;
  refreshCaches(log);
}

void MimeMessage2::takeFrom(MimeMessage2& other) {
  const Edit edit;
  if (&other == this) return;
  clear();
  m_contentType = other.m_contentType;
  m_charset = other.m_charset;
  m_charsetChosen = other.m_charsetChosen;
  m_contentId = other.m_contentId;
  m_disposition = other.m_disposition;
  m_transferEncoding = other.m_transferEncoding;
  m_filename = other.m_filename;
  m_header.copyFieldsFrom(other.m_header);
  m_header.setHeaderCodePage(other.m_header.getHeaderCodePage());
  m_body = other.m_body;
  m_receivedBody = other.m_receivedBody;
  m_receivedCodePage = other.m_receivedCodePage;
  m_receivedUnder = other.m_receivedUnder;
  m_receivedInGivenCharset = other.m_receivedInGivenCharset;
  m_isHeldAsReceived = other.m_isHeldAsReceived;
  m_utf8ReadUnder = other.m_utf8ReadUnder;
  m_bodyAsLoaded = other.m_bodyAsLoaded;
  m_textFromCaller = other.m_textFromCaller;
  m_endsAtDelimiter = other.m_endsAtDelimiter;
  m_lineEndsAtDelimiter = other.m_lineEndsAtDelimiter;
  m_signedContent = other.m_signedContent;
  m_signedTree = other.m_signedTree;
  m_signedInHeader = other.m_signedInHeader;
  m_headerUnderSignature = other.m_headerUnderSignature;
  m_contentFieldsAsLoaded = std::move(other.m_contentFieldsAsLoaded);
  m_headerSignedBody = std::move(other.m_headerSignedBody);
  m_headerSignedFields = std::move(other.m_headerSignedFields);
  m_headerSignedContentFields = std::move(other.m_headerSignedContentFields);
  m_headerSignedTree = other.m_headerSignedTree;
  m_headerSignedAsText = other.m_headerSignedAsText;
  m_headerSignedStandsAt.store(0, std::memory_order_relaxed);
  m_preambleAsRead = std::move(other.m_preambleAsRead);
  m_epilogueAsRead = std::move(other.m_epilogueAsRead);
  m_parts = std::move(other.m_parts);
  other.m_parts.clear();
}

MimeMessage2* MimeMessage2::getPart(size_t index) const {
  return index < m_parts.size() ? m_parts[index].get() : nullptr;
}

void MimeMessage2::addPart(std::unique_ptr<MimeMessage2> part) {
  const Edit edit;
  if (part) m_parts.push_back(std::move(part));
}

void MimeMessage2::insertPartFirst(std::unique_ptr<MimeMessage2> part) {
  const Edit edit;
  if (part) m_parts.insert(m_parts.begin(), std::move(part));
}

std::unique_ptr<MimeMessage2> MimeMessage2::detachPartAt(size_t index) {
  const Edit edit;
  if (index >= m_parts.size()) return nullptr;
  auto part = std::move(m_parts[index]);
  m_parts.erase(m_parts.begin() + static_cast<ptrdiff_t>(index));
  return part;
}

void MimeMessage2::removePart(size_t index) {
  const Edit edit;
  detachPartAt(index);
}

std::unique_ptr<MimeMessage2> MimeMessage2::replacePartAt(size_t index, std::unique_ptr<MimeMessage2> part) {
  const Edit edit;
  if (index >= m_parts.size() || !part) return part;
  std::swap(m_parts[index], part);
  return part;
}

MimeMessage2* MimeMessage2::findPartById(uint32_t id, size_t level) {
  if (m_id == id) {
    m_level = level;
    return this;
  }
  for (const auto& part : m_parts) {
    if (MimeMessage2* found = part->findPartById(id, level + 1)) return found;
  }
  return nullptr;
}

size_t MimeMessage2::levelsBelow(size_t limit) const {
  size_t most = 0;
  for (const auto& part : m_parts) {
    if (limit == 0) return 1;
    most = std::max(most, 1 + part->levelsBelow(limit - 1));
    if (most > limit) break;
  }
  return most;
}

bool MimeMessage2::nestsWithin(const MimeMessage2& tree, size_t below, LogBase& log) const {
  const size_t level = m_level + below;
  if (level <= kMaxNesting && tree.levelsBelow(kMaxNesting - level) <= kMaxNesting - level) return true;
  log.logDataLong("maxDepth", static_cast<int64_t>(kMaxNesting));
  return log.fail("The MIME parts are nested too deep.");
}

bool MimeMessage2::nestedTooDeepToWrite(LogBase& log) const {
  if (levelsBelow(kMaxNesting) <= kMaxNesting) return false;
  log.logDataLong("maxDepth", static_cast<int64_t>(kMaxNesting));
  log.logError("The MIME parts are nested too deep.");
  return true;
}

MimeMessage2* MimeMessage2::findPartByContentType(std::string_view type, MimeMessage2** parent) {
  for (const auto& part : m_parts) {
    if (equalsIgnoreCase(part->getContentType(), type)) {
      if (parent) *parent = this;
      return part.get();
    }
    if (part->isMultipart()) {
      if (MimeMessage2* found = part->findPartByContentType(type, parent)) return found;
    }
  }
  return nullptr;
}

MimeMessage2* MimeMessage2::findMultipartRelated() {
  MimeMessage2* parent = nullptr;
  return findPartByContentType("multipart/related", &parent);
}

MimeMessage2* MimeMessage2::findHtmlPart() {
  MimeMessage2* current = this;
  while (!current->isMultipartAlternative() && !current->m_parts.empty()) {
    MimeMessage2* next = nullptr;
    for (const auto& part : current->m_parts) {
      if (part->isMultipartAlternative()) {
        next = part.get();
        break;
      }
      if (containsSubstringNoCase(part->getContentType(), "text/html")) return part.get();
    }
    if (next) {
      current = next;
      break;
    }
    const auto multipart =
        std::ranges::find_if(current->m_parts, [](const auto& p) { return p->isMultipart(); });
    if (multipart == current->m_parts.end()) break;
    current = multipart->get();
  }

  if (current->isMultipartAlternative()) {
    for (const auto& part : current->m_parts) {
      if (!part->isMultipart() && !part->isAttachment() &&
          equalsIgnoreCase(part->getContentType(), "text/html"))
        return part.get();
    }
    return nullptr;
  }
  return equalsIgnoreCase(current->getContentType(), "text/html") ? current : nullptr;
}

bool MimeMessage2::getHtmlBodyDb(DataBuffer& out) const {
  const MimeMessage2* current = this;
  while (!current->isMultipartAlternative() && !current->m_parts.empty()) current = current->m_parts[0].get();

  if (current->isMultipartAlternative()) {
    for (const auto& part : current->m_parts) {
      if (!part->isMultipart() && !part->isAttachment() &&
          equalsIgnoreCase(part->getContentType(), "text/html")) {
        out.append(part->m_body.view());
        return true;
      }
    }
    return false;
  }
  if (!equalsIgnoreCase(current->getContentType(), "text/html")) return false;
  out.append(current->m_body.view());
  return true;
}

std::unique_ptr<MimeMessage2> MimeMessage2::detachAppleDoubleData() {
  const Edit edit;
  if (!equalsIgnoreCase(getContentType(), "multipart/appledouble")) return nullptr;
  return detachPartAt(1);
}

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
      (refusesEmptyMessageType(value, log) || refusesBoundaryOf(value, log) || !takesType(value, log)))
    return false;
  std::optional<BodyAsWritten> written;
  if (equalsIgnoreCase(name, "Content-Type")) written.emplace(*this, value);
  if (written && !written->ready(log)) return false;
  if (!m_header.appendMimeField(name, trimmed(value), log)) return false;
  refreshCache(name, log);
  return !written || written->settle(log);
}

MimeMessage2::BodyAsWritten::BodyAsWritten(MimeMessage2& part, std::string_view type) : m_part{part} {
  m_becomesMultipart = lowercaseMediaType(type).starts_with("multipart/");
  if (!m_becomesMultipart) return;
  m_boundary = BoundaryGen::generateBoundary();
  // A text body that a new type makes a multipart is the parts that its bytes hold, each in the charset
  // that it names: those bytes are the ones that came, not our reading of them in the charset of the part,
  // whatever charset it was given since.
  if (part.m_parts.empty() && !part.m_body.empty()) {
    m_bytes = part.bytesAsTheyCame();
    m_header = part.m_header;
    m_contentType = part.m_contentType;
    m_charset = part.m_charset;
  }
}

bool MimeMessage2::BodyAsWritten::ready(LogBase& log) const {
  if (m_becomesMultipart && !m_boundary) return log.fail("There is no randomness for a boundary.");
  return true;
}

bool MimeMessage2::BodyAsWritten::settle(LogBase& log) {
  if (!m_part.isMultipart()) return true;
  // Parts are delimited by the boundary: a multipart given none, as its field now reads, gets a fresh one.
  // An empty one is none, and is the one replaced: a reader that takes the first would find no parts.
  const std::string field{m_part.m_header.getMimeFieldUtf8("Content-Type").value_or("")};
  _qvCharset ignored;
  _qvContentType written;
  written.parse(field, ignored, log);
  if (written.m_boundary.empty() && m_boundary)
    m_part.m_header.replaceMimeFieldUtf8("Content-Type",
                                         withParameter(field, "boundary", "\"" + *m_boundary + "\""), log);
  // The boundary that the writer puts out is the one that the field names.
  if (written.m_boundary.empty() || m_part.m_contentType.m_boundary != written.m_boundary)
    m_part.readContentType(log);
  if (!m_bytes || m_part.readPartsOfBody(m_bytes->view(), log)) return true;
  m_part.m_header = std::move(*m_header);
  m_part.m_contentType = std::move(m_contentType);
  m_part.m_charset = std::move(m_charset);
  return false;
}

DataBuffer MimeMessage2::bytesAsTheyCame() const {
  // The bytes that a reading converted are kept until the body is set again; a body that was not converted
  // is the bytes that came while the loader's flag stands.
  if (!m_receivedBody.empty()) return m_receivedBody;
  if (m_bodyAsLoaded) return m_body;
  return getBodyBytesAsWritten();
}

bool MimeMessage2::readPartsOfBody(ByteView bytes, LogBase& log) {
  const Edit edit;
  DataBuffer entity{asBytes(
      "Content-Type: " + std::string{m_header.getMimeFieldUtf8("Content-Type").value_or("")} + "\r\n\r\n")};
  entity.append(bytes);
  MimeMessage2 read;
  bool tooDeep = false;
  const bool loaded = read.loadMimeDb(entity.view(), log, &tooDeep);
  // The parts lie below this one, in the tree that holds it: no deeper than a loader reads that tree, whether
  // the loader itself stops at the limit or the part's own level takes them past it.
  if (tooDeep || (loaded && !read.m_parts.empty() && !nestsWithin(read, 0, log))) return false;
  setBodyBytes(bytes);
  if (!loaded) {
    log.logInfo("The body is kept whole, as its bytes, under its new type.");
    return true;
  }
  if (read.m_parts.empty()) return true;
  m_parts = std::move(read.m_parts);
  m_body.clear();
  m_receivedBody.clear();
  partsGoAsLines(log);
  return true;
}

// No other encoding may carry parts (RFC 2046, section 5.1).
void MimeMessage2::partsGoAsLines(LogBase& log) {
  const Edit edit;
  if (!equalsIgnoreCase(m_transferEncoding, "base64") &&
      !equalsIgnoreCase(m_transferEncoding, "quoted-printable"))
    return;
  m_header.removeMimeField("Content-Transfer-Encoding", true);
  refreshCache("Content-Transfer-Encoding", log);
}

int MimeMessage2::ownBodyCodePage(int multipartCodePage, std::string_view unknownLabel, ByteView bytes) {
  if (multipartCodePage != codepage::kNone) return multipartCodePage;
  if (!unknownLabel.empty()) return codepage::kNone;
  if (is7bit(asText(bytes))) return codepage::kUsAscii;
  return conformsTo(codepage::kUtf8, bytes) ? codepage::kUtf8 : codepage::kNone;
}

bool MimeMessage2::mayHoldDelimiter(ByteView bytes, std::string_view boundary,
                                    std::string_view transferEncoding) {
  if (boundary.empty() || equalsIgnoreCase(transferEncoding, "base64")) return false;
  const std::string dashBoundary = "--" + std::string{boundary};
  const std::string_view text = asText(bytes);
  // Quoted-printable lines break where the encoder chooses, so anywhere in the text is a line's start.
  if (equalsIgnoreCase(transferEncoding, "quoted-printable")) return text.find(dashBoundary) != text.npos;
  for (size_t at = text.find(dashBoundary); at != text.npos; at = text.find(dashBoundary, at + 1)) {
    if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') return true;
  }
  return false;
}

// The part is read from the bytes that came, decoded, under the label that they take; it keeps the transfer
// encoding that they came in, so that it decodes as the multipart's body did.
bool MimeMessage2::bodyBecomesFirstPart(LogBase& log) {
  const Edit edit;
  if (!isMultipart() || !m_parts.empty() || m_body.empty()) return true;
  const int declared = m_charset.getCodePage();
  // Without a label the loader read the bytes as Latin-1 where they are not UTF-8, and kept them as they
  // came.
  const DataBuffer bytes =
      declared == codepage::kNone && !m_receivedBody.empty() ? m_receivedBody : getBodyBytesAsWritten();
  const std::string& unknownLabel = m_contentType.m_unknownCharset;
  const int codePage = ownBodyCodePage(declared, unknownLabel, bytes.view());
  std::string header = "Content-Type: text/plain";
  if (codePage != codepage::kNone)
    header.append("; charset=")
        .append(declared != codepage::kNone ? labelOfBodyAsWritten(declared)
                                            : CharsetNaming::labelFor(codePage, bytes.view()));
  else if (!unknownLabel.empty())
    header.append("; charset=")
        .append(hasTokenSpecials(unknownLabel) ? toQuotedString(unknownLabel) : unknownLabel);
  header += "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  DataBuffer entity{asBytes(header)};
  entity.append(bytes.view());
  auto first = std::make_unique<MimeMessage2>();
  if (!first->loadMimeDb(entity.view(), log))
    return log.fail("The body of the multipart does not load as a part.");
  first->setTransferEncoding(m_transferEncoding, log);
  // A line of it that begins with the boundary kept from the load would end it early for a reader: the
  // parts then go between fresh delimiters, as those of a new multipart do.
  if (mayHoldDelimiter(bytes.view(), m_contentType.m_boundary, m_transferEncoding)) {
    const auto boundary = BoundaryGen::generateBoundary();
    if (!boundary) return log.fail("There is no randomness for a boundary.");
    log.logInfo("The body holds a line that begins with the boundary, and a fresh one is made.");
    setBoundary(*boundary, log);
  }
  m_parts.push_back(std::move(first));
  m_body.clear();
  m_receivedBody.clear();
  partsGoAsLines(log);
  return true;
}

bool MimeMessage2::delimitsParts(LogBase& log) {
  const Edit edit;
  if (!isMultipart() || !m_contentType.m_boundary.empty()) return true;
  const auto boundary = BoundaryGen::generateBoundary();
  if (!boundary) return log.fail("There is no randomness for a boundary.");
  // The field keeps what it holds, and takes the boundary beside it.
  const std::string field{m_header.getMimeFieldUtf8("Content-Type").value_or(getContentType())};
  m_header.replaceMimeFieldUtf8("Content-Type", withParameter(field, "boundary", "\"" + *boundary + "\""),
                                log);
  readContentType(log);
  return true;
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
      (refusesEmptyMessageType(value, log) || refusesBoundaryOf(value, log) || !takesType(value, log)))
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

bool MimeMessage2::takesBody(LogBase& log) const {
  if (!m_parts.empty())
    return log.fail(
        "The part holds parts, which are written in place of a body of its own; the body was not set.");
  // A multipart with no parts yet: the body would go out before any delimiter, where readers take it for
  // the preamble and find no part.
  if (isMultipart()) {
    log.logData("contentType", getContentType());
    return log.fail(
        "The part is a multipart, whose body is the parts it holds; a body of its own would be read as no "
        "part. The body was not set.");
  }
  return true;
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
  } else if (!beginsWithIgnoreCase(getContentType(), "text/") ||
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
  if (m_textFromCaller && m_parts.empty() && type && beginsWithIgnoreCase(getContentType(), "text/")) {
    const std::optional<std::string> label = m_header.getSubFieldUtf8("Content-Type", "charset");
    if (label &&
        (_qvCharset::labelReadOnlyHere(*label) || _qvCharset{*label}.getCodePage() == codepage::kNone)) {
      const DataBuffer bytes = getBodyBytesAsWritten();
      int codePage = m_charset.getCodePage();
      if (codePage == codepage::kNone && receivedBodyUnderLabel()) codePage = m_receivedCodePage;
      if (codePage == codepage::kNone) codePage = is7bit(bytes.text()) ? codepage::kUsAscii : codepage::kUtf8;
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
  if (m_header.findMimeField("Content-Type")) {
    m_contentType.parseReceived(fieldValueDecoded("Content-Type", log), m_charset, log);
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
    const std::string_view written = trimmed(item->value);
    std::string text = written.starts_with('"') ? parameterValueOf(written)
                                                : std::string{written.substr(0, unquotedNameLength(written))};
    if (!written.starts_with('"')) removeAnyOf(text, " \t");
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
  } else if (!m_contentType.m_mediaType.starts_with("multipart/")) {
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
  // where none is given, and never converts them from that code page.
  if (charset.getCodePage() != codepage::kNone && m_bodyAsLoaded && m_parts.empty() &&
      !m_receivedBody.empty()) {
    const std::optional<std::string> received = m_header.getSubFieldUtf8("Content-Type", "charset");
    if (received && _qvCharset::labelNamesNoCharset(*received)) {
      const DataBuffer bytes = m_receivedBody;
      if (conformsTo(codepage::kUtf8, bytes.view())) {
        setBodyBytes(bytes.view());
      } else {
        setBody(bytesToText(bytes.view(), codepage::kLatin1));
      }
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
  // A file name given in the pieces of RFC 2231 stays in them, with its plain form where it has one too:
  // readers differ on which of the two they take, and each keeps its reading.
  const std::string pieces =
      extendedPiecesOf(m_header.getMimeFieldUtf8("Content-Disposition").value_or(""), "filename");
  if (!pieces.empty()) {
    m_header.replaceMimeFieldUtf8("Content-Disposition", std::string{trimmed(type)} + pieces, log);
    return readDisposition(log);
  }
  // The name is held decoded, and the field decodes what it is given.
  setDisposition(type, asGivenAgain(m_filename), log);
}

void MimeMessage2::setFilename(std::string_view name, LogBase& log) {
  const Edit edit;
  std::string type = m_disposition;
  if (!trimmed(name).empty() && type.empty()) type = "attachment";
  setDisposition(type, name, log);
}

void MimeMessage2::stripFilenamePaths(LogBase& log) {
  const Edit edit;
  // The names are held decoded, and the setters decode what they are given.
  if (!m_filename.empty()) setFilename(asGivenAgain(_qvFilePath::getFinalPathPart(m_filename)), log);
  if (!m_contentType.m_name.empty())
    setName(asGivenAgain(_qvFilePath::getFinalPathPart(m_contentType.m_name)), log);
  for (const auto& part : m_parts) part->stripFilenamePaths(log);
}

bool MimeMessage2::isAttachment() const {
  return equalsIgnoreCase(m_disposition, "attachment");
}

std::string MimeMessage2::labelledCharsetName() const {
  if (m_charset.getCodePage() != codepage::kNone || !m_parts.empty()) return std::string{m_charset.getName()};
  const std::optional<std::string> label = m_header.getSubFieldUtf8("Content-Type", "charset");
  // A label that is blank, or all comment, names no charset.
  if (!label || _qvCharset::labelNamesNoCharset(*label)) return {};
  const _qvCharset named{trimmed(*label)};
  return named.getCodePage() == codepage::kNone ? std::string{} : std::string{named.getName()};
}

bool MimeMessage2::isMultipart() const {
  return beginsWithIgnoreCase(getContentType(), "multipart");
}

bool MimeMessage2::isMultipartMixed() const {
  return equalsIgnoreCase(getContentType(), "multipart/mixed");
}

bool MimeMessage2::isMultipartAlternative() const {
  return equalsIgnoreCase(getContentType(), "multipart/alternative");
}

bool MimeMessage2::isMultipartRelated() const {
  return equalsIgnoreCase(getContentType(), "multipart/related");
}

bool MimeMessage2::isMultipartVoiceMessage() const {
  return equalsIgnoreCase(getContentType(), "multipart/voice-message");
}

bool MimeMessage2::isMultipartSigned() const {
  return equalsIgnoreCase(getContentType(), "multipart/signed") &&
         !equalsIgnoreCase(m_contentType.m_protocol, "application/pgp-signature");
}

bool MimeMessage2::isPkcs7Signature() const {
  return equalsIgnoreCase(getContentType(), "application/x-pkcs7-signature") ||
         equalsIgnoreCase(getContentType(), "application/pkcs7-signature");
}

void MimeMessage2::takeBody(DataBuffer& out) {
  const Edit edit;
  out.clear();
  out.swapWith(m_body);
  m_body.clear();
  m_receivedBody.clear();
  m_receivedInGivenCharset = false;
  m_utf8ReadUnder = 0;
  m_bodyAsLoaded = false;
  m_textFromCaller = false;
}

void MimeMessage2::setBodyFromText(std::string_view text, const _qvCharset& charset) {
  const Edit edit;
  const int codePage = charset.getCodePage();
  if (codePage == codepage::kNone || codePage == codepage::kUtf8) {
    setBody(text);
  } else {
    // The text was read from these bytes, which go back as they came.
    setBody(bytesToText(asBytes(text), codePage));
    m_receivedBody = DataBuffer{asBytes(text)};
    m_receivedCodePage = codePage;
    m_receivedUnder = codePage;
  }
}

bool MimeMessage2::setBodyFromPlainText(std::string_view utf8, LogBase& log) {
  const Edit edit;
  if (!takesType("text/plain", log)) return false;
  setBody(utf8);
  const bool isAscii = is7bit(utf8);
  if (m_charset.getCodePage() != codepage::kNone || isAscii) {
    if (log.isVerbose()) log.logData("existingCharset", m_charset.getName());
    takeMediaType("text/plain");
    rebuildContentTypeField(log);
  } else {
    takeMediaType("text/plain");
    m_charset.setByCodePage(codepage::kUtf8);
    rebuildContentTypeField(log);
  }
  if (m_transferEncoding.empty()) setTransferEncoding(isAscii ? "7bit" : "8bit", log);
  carryEightBitText(utf8, log);
  return true;
}

bool MimeMessage2::newMultipart(std::string_view type, LogBase& log) {
  const Edit edit;
  clear();
  const auto boundary = BoundaryGen::generateBoundary();
  if (!boundary) return log.fail("There is no randomness for a boundary.");
  m_contentType.m_mediaType = type;
  m_contentType.m_boundary = *boundary;
  rebuildContentTypeField(log);
  return true;
}

bool MimeMessage2::newMultipartReport(std::string_view reportType, LogBase& log) {
  const Edit edit;
  if (!newMultipart("multipart/report", log)) return false;
  m_contentType.m_reportType = toLowerAscii(trimmed(reportType));
  rebuildContentTypeField(log);
  return true;
}

bool MimeMessage2::isEmptyMessage() const {
  return m_parts.empty() && trimmed(m_body.text()).empty() && isMessageMediaType(getContentType());
}

void MimeMessage2::newMessageRfc822(std::string_view message, LogBase& log) {
  const Edit edit;
  clear();
  m_contentType.m_mediaType = "message/rfc822";
  rebuildContentTypeField(log);
  // The enclosed message keeps the bytes that its writer gave, as a message/rfc822 part that is read does.
  setMimeBody(asBytes(message), _qvCharset{}, false, log);
}

}  // namespace quorvan
