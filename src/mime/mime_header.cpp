#include "mime/mime_header.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/wildcard.h"
#include "mime/boundary_gen.h"
#include "mime/content_type.h"
#include "mime/field_syntax.h"
#include "mime/header_signed_body.h"
#include "text/convert/charset.h"

namespace quorvan {
namespace {

constexpr std::string_view kContentFields[] = {"content-type", "content-disposition",
                                               "content-transfer-encoding"};
constexpr std::string_view kIdentityFields[] = {"received", "message-id", "content-id"};

auto named(std::string_view name) {
  return [name](const MimeField& field) { return field.isNamed(name); };
}

bool isContentField(const MimeField& field) {
  return isAmongNames(field.name(), kContentFields);
}

bool hasNamePrefix(const MimeField& field, std::string_view prefix) {
  return !prefix.empty() && beginsWithIgnoreCase(field.name(), prefix);
}

// Below this many fields a lookup reads them one by one; above, it does so this many times before the names
// are put in order, which costs about as much.
constexpr size_t kIndexedFrom = 64;
constexpr uint32_t kScansBeforeIndex = 16;

}  // namespace

void MimeHeader::indexNames() const {
  m_byName.resize(m_fields.size());
  for (size_t i = 0; i < m_fields.size(); ++i) m_byName[i] = static_cast<uint32_t>(i);
  std::ranges::stable_sort(m_byName, [&](uint32_t a, uint32_t b) {
    return compareIgnoreCase(m_fields[a].name(), m_fields[b].name()) < 0;
  });
  m_indexed = m_fields.size();
  m_scans = 0;
}

template <class Each>
void MimeHeader::forEachNamed(std::string_view name, Each each) const {
  if (m_fields.size() >= kIndexedFrom && m_fields.size() - m_indexed > std::max(m_indexed, kIndexedFrom) &&
      ++m_scans > kScansBeforeIndex)
    indexNames();
  size_t from = 0;
  if (m_indexed > 0) {
    const auto first = std::ranges::lower_bound(
        m_byName, name, [](std::string_view a, std::string_view b) { return compareIgnoreCase(a, b) < 0; },
        [&](uint32_t i) { return std::string_view{m_fields[i].name()}; });
    for (auto at = first; at != m_byName.end() && m_fields[*at].isNamed(name); ++at) {
      if (!each(*at)) return;
    }
    from = m_indexed;
  }
  for (size_t i = from; i < m_fields.size(); ++i) {
    if (m_fields[i].isNamed(name) && !each(i)) return;
  }
}

const MimeField* MimeHeader::getFieldAt(size_t index) const {
  return index < m_fields.size() ? &m_fields[index] : nullptr;
}

const MimeField* MimeHeader::findMimeField(std::string_view name, size_t occurrence) const {
  const MimeField* found = nullptr;
  forEachNamed(name, [&](size_t i) {
    if (occurrence-- != 0) return true;
    found = &m_fields[i];
    return false;
  });
  return found;
}

std::vector<MimeField>::iterator MimeHeader::locate(std::string_view name) {
  const MimeField* found = findMimeField(name);
  return found ? m_fields.begin() + (found - m_fields.data()) : m_fields.end();
}

std::optional<std::string_view> MimeHeader::getMimeFieldUtf8(std::string_view name) const {
  return getFieldValueWithPrefix(name, "");
}

std::optional<std::string_view> MimeHeader::getFieldValueWithPrefix(std::string_view name,
                                                                    std::string_view prefix) const {
  std::optional<std::string_view> found;
  forEachNamed(name, [&](size_t i) {
    if (!m_fields[i].value().starts_with(prefix)) return true;
    found = m_fields[i].value();
    return false;
  });
  return found;
}

std::optional<std::string> MimeHeader::getSubFieldUtf8(std::string_view name,
                                                       std::string_view parameter) const {
  const std::optional<std::string_view> value = getMimeFieldUtf8(name);
  // Every name read below, in either form, is a piece of the value: one that does not hold the parameter's
  // name cannot give it.
  if (!value || (!parameter.empty() && !containsSubstringNoCase(*value, parameter))) return std::nullopt;
  // In a field such as DKIM-Signature the first item is a parameter too.
  std::vector<StringPair> items = parametersOf(";" + std::string{*value});
  // A parameter of the Content-Type given in both forms is its RFC 2231 one, as the type's parse reads it
  // (a Content-Disposition's file name is its plain one, as the part's reader of it takes it).
  const bool extendedFirst = equalsIgnoreCase(name, "Content-Type");
  std::optional<std::string> plain;
  for (StringPair& item : items) {
    if (!equalsIgnoreCase(item.key, parameter)) continue;
    if (!extendedFirst) return std::move(item.value);
    plain = item.value;
    break;
  }
  // Then, or first, in its RFC 2231 form.
  LogNull quiet;
  for (const size_t at : joinExtendedParameters(items, quiet)) {
    if (equalsIgnoreCase(items[at].key, parameter)) return std::move(items[at].value);
  }
  return plain;
}

bool MimeHeader::hasFieldWithValue(std::string_view name, std::string_view value) const {
  return std::ranges::any_of(m_fields, [&](const MimeField& field) {
    return field.isNamed(name) && equalsIgnoreCase(field.value(), value);
  });
}

bool MimeHeader::hasFieldMatching(std::string_view name, std::string_view pattern, Case rule) const {
  return std::ranges::any_of(m_fields, [&](const MimeField& field) {
    return field.isNamed(name) && wildcardMatch(field.value(), pattern, rule);
  });
}

void MimeHeader::insert(MimeField field, Position position) {
  // A field added at the end leaves the index of those before it as it stands.
  if (position == Position::Front) forgetNameIndex();
  m_fields.insert(position == Position::Front ? m_fields.begin() : m_fields.end(), std::move(field));
}

bool MimeHeader::addMimeField(std::string_view name, std::string_view value, Position position,
                              LogBase& log) {
  MimeField field;
  if (!field.mfSetContents(name, value, m_control, log)) return false;
  insert(std::move(field), position);
  return true;
}

bool MimeHeader::appendMimeField(std::string_view name, std::string_view value, LogBase& log) {
  return addMimeField(name, value, Position::End, log);
}

bool MimeHeader::insertMimeFieldAt(size_t index, std::string_view name, std::string_view value,
                                   LogBase& log) {
  MimeField field;
  if (!field.mfSetContents(name, value, m_control, log)) return false;
  if (index >= m_fields.size()) {
    insert(std::move(field), Position::End);
    return true;
  }
  forgetNameIndex();
  m_fields.insert(m_fields.begin() + static_cast<ptrdiff_t>(index), std::move(field));
  return true;
}

bool MimeHeader::replaceMimeField(std::string_view name, std::string_view value, ReplaceOptions options,
                                  LogBase& log) {
  MimeField field;
  if (!field.mfSetContents(name, value, m_control, log)) return false;
  replaceWithField(std::move(field), options);
  return true;
}

void MimeHeader::replaceWithField(MimeField field, ReplaceOptions options) {
  const auto first = locate(field.name());
  if (!options.allowEmpty && isWhitespaceOnly(field.value())) {
    removeMimeField(field.name(), true);
  } else if (first == m_fields.end()) {
    insert(std::move(field), options.position);
  } else {
    // The first field keeps its place and its name, but for the case.
    const auto later = std::remove_if(first + 1, m_fields.end(), named(field.name()));
    if (later != m_fields.end()) forgetNameIndex();
    m_fields.erase(later, m_fields.end());
    if (first->keepsPiecesIn(field.value())) field.takePiecesAsGiven(*first);
    *first = std::move(field);
  }
}

std::optional<std::string> MimeHeader::receivedFoldedLine(std::string_view name) const {
  const MimeField* field = findMimeField(name);
  if (!field || !field->m_asReceived || !field->m_keepsLine || field->m_lineIsBytes) return std::nullopt;
  return std::string{field->keptLine()};
}

bool MimeHeader::rereadFieldLine(std::string_view name, std::string_view line, LogBase& log) {
  const auto found = locate(name);
  if (found == m_fields.end()) return false;
  MimeField field;
  if (!field.mfSetContentsSb(line, m_control, log) || !equalsIgnoreCase(field.name(), name)) return false;
  *found = std::move(field);
  return true;
}

bool MimeHeader::replaceMimeFieldUtf8(std::string_view name, std::string_view value, LogBase& log) {
  return replaceMimeField(name, value, {}, log);
}

bool MimeHeader::replaceMimeFieldAt(std::string_view name, size_t occurrence, std::string_view value,
                                    LogBase& log) {
  auto* field = const_cast<MimeField*>(findMimeField(name, occurrence));
  if (!field) return false;
  return field->mfSetValue(value, m_control, log);
}

void MimeHeader::removeMimeField(std::string_view name, bool all) {
  forgetNameIndex();
  if (all) {
    const std::string ownName{name};  // The view may be of a field that is about to move.
    std::erase_if(m_fields, named(ownName));
  } else if (const auto first = locate(name); first != m_fields.end()) {
    m_fields.erase(first);
  }
}

void MimeHeader::removeFieldAt(size_t index) {
  forgetNameIndex();
  if (index < m_fields.size()) m_fields.erase(m_fields.begin() + static_cast<ptrdiff_t>(index));
}

void MimeHeader::removeFieldsWithPrefix(std::string_view prefix) {
  forgetNameIndex();
  std::erase_if(m_fields, [&](const MimeField& field) { return hasNamePrefix(field, prefix); });
}

void MimeHeader::removeEmptyFields() {
  forgetNameIndex();
  std::erase_if(m_fields, [](const MimeField& field) { return field.value().empty(); });
}

void MimeHeader::keepContentFieldsOnly() {
  forgetNameIndex();
  std::erase_if(m_fields, [](const MimeField& field) { return !isContentField(field); });
}

void MimeHeader::replaceContentFieldsWith(std::span<const MimeField> fields) {
  forgetNameIndex();
  std::vector<MimeField> result;
  result.reserve(m_fields.size() + fields.size());
  bool placed = false;
  for (MimeField& field : m_fields) {
    if (!hasNamePrefix(field, "Content-")) {
      result.push_back(std::move(field));
    } else if (!placed) {
      result.insert(result.end(), fields.begin(), fields.end());
      placed = true;
    }
  }
  if (!placed) result.insert(result.end(), fields.begin(), fields.end());
  m_fields = std::move(result);
}

void MimeHeader::clearHeader() {
  forgetNameIndex();
  m_fields.clear();
  m_codePage = 0;
  m_charsetAsCame.reset();
  m_repeatedContentField = false;
}

void MimeHeader::collapseMultiple(std::string_view name, LogBase& log) {
  TextPieces values;
  for (const MimeField& field : m_fields) {
    if (field.isNamed(name)) values.push_back(field.value());
  }
  if (values.size() < 2) return;
  // Fields of which a signature in the header covers one stay as they came, each where it stands: the
  // one field would break the signature.
  if (HeaderSignatureCover{*this}.coversOneNamed(name)) return;
  MimeField joined = *locate(name);
  if (joined.mfSetValue(join(values, ","), m_control, log)) replaceWithField(std::move(joined), {});
}

void MimeHeader::moveFieldToEnd(std::string_view name) {
  const auto first = locate(name);
  forgetNameIndex();
  if (first != m_fields.end()) std::rotate(first, first + 1, m_fields.end());
}

void MimeHeader::replaceInFieldValues(std::string_view find, std::string_view replacement, LogBase& log) {
  for (MimeField& field : m_fields) {
    std::string value{field.value()};
    if (replaceAllOccurrences(value, find, replacement) == 0) continue;

    field.mfSetValue(value, m_control, log);
    if (log.isVerbose())
      log.logInfo("updated " + std::string{field.name()} + " to [" + std::string{field.value()} + "]");
  }
}

void MimeHeader::setAllowEncodingAll(bool allow) {
  for (MimeField& field : m_fields) field.setAllowEncoding(allow);
}

void MimeHeader::copyFieldsFrom(const MimeHeader& other) {
  m_fields = other.m_fields;
  m_repeatedContentField = other.m_repeatedContentField;
  m_charsetAsCame = other.m_charsetAsCame;
  m_byName = other.m_byName;
  m_indexed = other.m_indexed;
  m_scans = other.m_scans;
  m_codePage = 0;
}

void MimeHeader::takeFieldsFrom(MimeHeader& other) {
  if (&other == this) return;
  m_fields = std::move(other.m_fields);
  m_repeatedContentField = other.m_repeatedContentField;
  m_charsetAsCame = other.m_charsetAsCame;
  m_byName = std::move(other.m_byName);
  m_indexed = other.m_indexed;
  m_scans = other.m_scans;
  m_codePage = 0;
  other.forgetNameIndex();
  other.m_fields.clear();
}

void MimeHeader::replaceFieldsFrom(const MimeHeader& other, LogBase& log) {
  if (&other == this) return;
  for (const MimeField& field : other.m_fields) {
    MimeField copy = field;
    if (copy.mfSetValue(field.value(), m_control, log)) replaceWithField(std::move(copy), {});
  }
}

void MimeHeader::addMissingFieldsFrom(const MimeHeader& other) {
  for (const MimeField& field : other.m_fields) {
    if (isContentField(field) || isAmongNames(field.name(), kIdentityFields)) continue;
    if (!hasField(field.name())) m_fields.push_back(field);
  }
}

std::optional<std::string> MimeHeader::getAddBoundary(LogBase& log) {
  LogContextExitor context{log, "getAddBoundary", log.isVerbose()};
  auto boundary = getSubFieldUtf8("Content-Type", "boundary");
  if (boundary && !boundary->empty()) return boundary;

  const std::string type{getMimeFieldUtf8("Content-Type").value_or("")};
  // The media type as it is read, after a comment before it.
  _qvCharset charset;
  _qvContentType parsed;
  LogNull quiet{log};
  parsed.parse(type, charset, quiet);
  if (!isMultipartMediaType(parsed.m_mediaType)) return std::nullopt;

  boundary = BoundaryGen::generateBoundary();
  if (!boundary) return log.fail("There is no randomness for a boundary.");
  replaceMimeFieldUtf8("Content-Type", type + "; boundary=" + *boundary, log);
  return boundary;
}

std::optional<std::string> MimeHeader::getMimeHeader(Selection selection, int codePage, LogBase& log) const {
  LogContextExitor context{log, "getMimeHeader", log.isVerbose()};
  std::vector<std::string> lines;
  // A signature's reach over each field is judged where the field stands in this header, a copy or not.
  const HeaderFieldsWrittenScope writing{*this};
  for (const MimeField& field : m_fields) {
    if (hasNamePrefix(field, selection.omittedPrefix)) continue;
    if (selection.contentFieldsOnly && !isContentField(field)) continue;
    std::optional<std::string> line =
        field.emitMfEncoded(codePageOrOwn(codePage), m_control, log, selection.received);
    if (!line) return std::nullopt;
    lines.push_back(std::move(*line));
  }
  return join(lines, "\r\n");
}

ReceivedLabel MimeHeader::receivedLabel(bool multipart, bool chosen) const {
  if (chosen) return {.chosen = true};
  // The charset of a label that came with the fields is that of the body (RFC 2045, section 5.1), not of the
  // header's 8-bit bytes, which go as they came under it too. A label made since, as by setting the part's
  // charset, is the charset that its header is written in.
  // So is one that names the charset that came with fields marked received after they were composed.
  const MimeField* type = findMimeField("Content-Type");
  const std::optional<std::string> charset = getSubFieldUtf8("Content-Type", "charset");
  const bool charsetCame = m_charsetAsCame && charset && equalsIgnoreCase(*charset, *m_charsetAsCame);
  const bool namesNone =
      multipart || !type || type->isAsReceived() || charsetCame || charset.value_or("").empty();
  return {.codePage = namesNone ? codepage::kNone : -1};
}

std::optional<std::string> MimeHeader::emitSingleField(std::string_view name, int codePage,
                                                       LogBase& log) const {
  const MimeField* found = findMimeField(name);
  if (!found) return std::nullopt;

  MimeField field = *found;
  // Unfolded, a received field is written as any other.
  if (!m_allowHeaderFolding) {
    field.setAllowFolding(false);
    field.m_asReceived = false;
  }
  std::optional<std::string> line = field.emitMfEncoded(codePageOrOwn(codePage), m_control, log);
  if (!line) return std::nullopt;
  return *line + "\r\n";
}

void MimeHeader::logMimeHeader(LogBase& log) const {
  LogContextExitor context{log, "mimeHeader"};
  for (const MimeField& field : m_fields) log.logData(field.name(), field.value());
}

}  // namespace quorvan
