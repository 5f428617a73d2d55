// Setting a field: its value is decoded, unfolded and classified.
#include "mime/mime_field.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "mime/field_syntax.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// "QVX-Bcc" becomes the Bcc field of the message that is sent, and keeps its encoded words until then.
constexpr std::string_view kAddressFields[] = {
    "to",          "from",     "cc",        "QVX-Bounce-Address", "return-path",
    "resent-from", "reply-to", "resent-to", "resent-cc",          "resent-bcc",
    "sender",      "bcc",      "QVX-Bcc",
};
constexpr std::string_view kMailboxTextFields[] = {"disposition-notification-to",
                                                   "return-receipt-to",
                                                   "resent-sender",
                                                   "resent-reply-to",
                                                   "mail-followup-to",
                                                   "mail-reply-to",
                                                   "errors-to"};
constexpr std::string_view kAttributeFields[] = {"content-type", "content-location", "content-disposition"};
constexpr std::string_view kTraceFields[] = {"received", "dkim-signature", "domainkey-signature"};
constexpr std::string_view kVerbatimFields[] = {"content-transfer-encoding", "received"};

MimeField::Kind classify(std::string_view name, MimeControl control) {
  if (control.m_httpMode) return MimeField::Kind::Unstructured;
  if (isAmongNames(name, kAddressFields)) return MimeField::Kind::AddressList;
  return isAmongNames(name, kAttributeFields) ? MimeField::Kind::AttributeList
                                              : MimeField::Kind::Unstructured;
}

// Some mailers cut the encoded words of a file name into the numbered pieces of RFC 2231.
void combineStarQB(std::string& value, const std::string& parameter) {
  constexpr int kMaxPieces = 100;
  std::vector<std::string> items = toStrings(split(value, ';', quotesAndEscapes));
  std::string* first = nullptr;
  std::string joined;

  const auto findPiece = [&](int number) -> std::string* {
    const std::string start = parameter + '*' + std::to_string(number) + "=\"";
    for (std::string& item : items) {
      if (trimmedLeft(item).starts_with(start)) return &item;
    }
    return nullptr;
  };

  for (int number = 0; number < kMaxPieces; ++number) {
    std::string* piece = findPiece(number);
    if (!piece) break;
    joined += fromQuotedString(splitNameValue(*piece, false).value);
    piece->clear();
    if (!first) first = piece;
  }
  if (!first) return;

  *first = ' ' + parameter + '=' + toQuotedString(joined);
  value = join(items, ";");
}

// Each parameter is decoded alone, so that a quote or ';' in its text stays inside it.
std::string decodeAttributes(std::string_view value, LogBase& log) {
  std::vector<std::string> items = toStrings(split(value, ';', quotesAndEscapes));
  for (std::string& item : items) {
    if (!hasEncodedWordMarker(item)) continue;

    const auto halves = separateAt(item, "=");
    if (&item == &items.front() || !halves || isWhitespaceOnly(halves->before)) {
      item = ContentCoding::QB_DecodeToUtf8(item, log);
    } else {
      const std::string text = ContentCoding::QB_DecodeToUtf8(fromQuotedString(trimmed(halves->after)), log);
      item = std::string{halves->before} + '=' + toQuotedString(text);
    }
  }
  return join(items, ";");
}

std::string decodeValue(std::string value, MimeField::Kind kind, LogBase& log) {
  if (containsSubstring(value, "name*0=")) {
    combineStarQB(value, containsSubstring(value, "filename*0=") ? "filename" : "name");
  }
  return kind == MimeField::Kind::AttributeList ? decodeAttributes(value, log)
                                                : ContentCoding::QB_DecodeToUtf8(value, log);
}

// A CR or LF that is not a fold (a line break followed by a blank), or a NUL.
bool holdsLineOutsideFolds(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\0') return true;
    if (c != '\r' && c != '\n') continue;
    const size_t breakEnd = value.substr(i).starts_with("\r\n") ? i + 2 : i + 1;
    if (c == '\n' || breakEnd != i + 2 || breakEnd == value.size() || !isBlank(value[breakEnd])) {
      // A line end after the text, as a line read from a file has, is dropped with the blanks round it.
      if (trimmed(value.substr(i), whitespaceChars).empty()) return containsChar(value.substr(i), '\0');
      return true;
    }
    ++i;
  }
  return false;
}

}  // namespace

bool isMailboxTextField(std::string_view name) {
  return isAmongNames(name, kMailboxTextFields);
}

static_assert(sizeof(MimeField) == 48, "a header field is a record of 48 bytes");

MimeField::MimeField(const MimeField& other)
    : m_fieldKind{other.m_fieldKind},
      m_allowFolding{other.m_allowFolding},
      m_allowEncoding{other.m_allowEncoding},
      m_asReceived{other.m_asReceived},
      m_brokenLine{other.m_brokenLine} {
  store(other.name(), other.value());
}

MimeField::MimeField(MimeField&& other) noexcept
    : m_size{other.m_size},
      m_nameSize{other.m_nameSize},
      m_fieldKind{other.m_fieldKind},
      m_allowFolding{other.m_allowFolding},
      m_allowEncoding{other.m_allowEncoding},
      m_asReceived{other.m_asReceived},
      m_brokenLine{other.m_brokenLine} {
  std::memcpy(m_inline, other.m_inline, kInline);
  other.m_size = 0;
  other.m_nameSize = 0;
}

MimeField& MimeField::operator=(const MimeField& other) {
  if (this != &other) {
    store(other.name(), other.value());
    m_fieldKind = other.m_fieldKind;
    m_allowFolding = other.m_allowFolding;
    m_allowEncoding = other.m_allowEncoding;
    m_asReceived = other.m_asReceived;
    m_brokenLine = other.m_brokenLine;
  }
  return *this;
}

MimeField& MimeField::operator=(MimeField&& other) noexcept {
  if (this != &other) {
    release();
    std::memcpy(m_inline, other.m_inline, kInline);
    m_size = other.m_size;
    m_nameSize = other.m_nameSize;
    m_fieldKind = other.m_fieldKind;
    m_allowFolding = other.m_allowFolding;
    m_allowEncoding = other.m_allowEncoding;
    m_asReceived = other.m_asReceived;
    m_brokenLine = other.m_brokenLine;
    other.m_size = 0;
    other.m_nameSize = 0;
  }
  return *this;
}

MimeField::~MimeField() {
  release();
}

void MimeField::release() {
  if (!isInline()) delete[] heap();
  m_size = 0;
  m_nameSize = 0;
}

void MimeField::store(std::string_view name, std::string_view value) {
  // The new text is made before the old goes, as either may be a view of it.
  const size_t size = name.size() + value.size();
  if (size <= kInline) {
    char joined[kInline];
    std::memcpy(joined, name.data(), name.size());
    std::memcpy(joined + name.size(), value.data(), value.size());
    release();
    std::memcpy(m_inline, joined, size);
  } else {
    char* block = new char[size];
    std::memcpy(block, name.data(), name.size());
    std::memcpy(block + name.size(), value.data(), value.size());
    release();
    setHeap(block);
  }
  m_size = static_cast<uint32_t>(size);
  m_nameSize = static_cast<uint32_t>(name.size());
}

bool MimeField::mfSetContents(std::string_view name, std::string_view value, MimeControl control,
                              LogBase& log) {
  // RFC 5322, section 3.6.8: a field name is printable US-ASCII but ':'. Any other byte would end the header
  // for a reader, and every later field would be read as body. The blanks and quotes that become '-' pass.
  // A line break or NUL anywhere in the name given is refused, not trimmed away: the caller meant another
  // name than the one that would be written.
  if (containsAnyOf(name, std::string_view{"\r\n\0", 3})) {
    return log.fail("A header field name must not hold a CR, LF or NUL.");
  }
  const std::string_view given = trimmed(name);
  const auto outsideName = [](char c) {
    const auto byte = static_cast<uint8_t>(c);
    return (byte < 33 || byte > 126) && c != ' ';
  };
  if (std::ranges::any_of(given, outsideName) && !containsAnyOf(given, "\r\n")) {
    log.logData("name", given);
    return log.fail("A header field name holds a character other than printable US-ASCII.");
  }
  return setContents(name, value, control, false, log);
}

bool MimeField::setContents(std::string_view name, std::string_view value, MimeControl control, bool received,
                            LogBase& log) {
  name = trimmed(name);
  if (name.empty() || containsAnyOf(name, "\r\n:")) {
    return log.fail("A header field name must not be empty, nor hold a line break or a colon.");
  }
  if (name.size() + value.size() > UINT32_MAX) return log.fail("A header field is too long.");

  std::string ownName{name};
  std::string ownValue{value};
  // A made value may be folded; any other line break, or a NUL, is the writer's to refuse. A received one
  // was unfolded where it was read, and keeps the rule of the text it came in.
  const bool brokenLine = !received && holdsLineOutsideFolds(value);
  setMfPostProcess(ownName, ownValue, control, log);
  store(ownName, ownValue);
  m_asReceived = received;
  m_brokenLine = brokenLine;
  return true;
}

bool MimeField::mfSetContentsSb(std::string_view unfoldedLine, MimeControl control, LogBase& log) {
  const auto halves = separateAt(unfoldedLine, ":");
  return halves && setContents(halves->before, halves->after, control, true, log);
}

bool MimeField::mfSetValue(std::string_view value, MimeControl control, LogBase& log) {
  const std::string ownName{name()};
  // A received field set again to its own value, as when it is copied into another header, stays received.
  const bool received = m_asReceived && value == this->value();
  if (!setContents(ownName, value, control, false, log)) return false;
  if (received) m_brokenLine = false;
  return true;
}

void MimeField::setMfPostProcess(std::string& name, std::string& value, MimeControl control, LogBase& log) {
  replaceAnyOf(name, " <>\"'", '-');
  m_fieldKind = classify(name, control);

  const bool hasWords = hasEncodedWordMarker(value);
  const bool isVerbatim = isAmongNames(name, kVerbatimFields);
  m_allowEncoding = (!control.m_httpMode || hasWords) && !isVerbatim;
  m_allowFolding = !control.m_httpMode && !isVerbatim && !equalsIgnoreCase(name, "user-agent");

  if (m_fieldKind == Kind::AddressList || isMailboxTextField(name)) {
    // Encoded words stay, or a comma inside one would part two addresses.
    replaceAllOccurrences(value, "\r\n ", " ");
    replaceAllOccurrences(value, "\r\n\t", "\t");
  } else {
    if (hasWords) value = decodeValue(std::move(value), m_fieldKind, log);
    removeAnyOf(value, lineBreakChars);
  }

  if (control.m_emailMode && isAmongNames(name, kTraceFields)) collapseWhitespace(value);
  if (m_fieldKind == Kind::AttributeList || isVerbatim) replaceChar(value, '\t', ' ');
  trimWhitespace(value);
}

}  // namespace quorvan
