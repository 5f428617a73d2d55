// Setting a field: its value is decoded, unfolded and classified.
#include "mime/mime_field.h"
#include "mime/header_charset.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "mime/field_syntax.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "text/codecs/content_coding.h"
#include "text/convert/code_page.h"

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
constexpr std::string_view kSignatureFields[] = {"dkim-signature", "domainkey-signature"};
constexpr std::string_view kVerbatimFields[] = {"content-transfer-encoding", "received"};
// A POP3 server's UIDL is any printable ASCII (RFC 1939, section 7): its field holds the bytes as given,
// never read or written as encoded words, so that a UIDL that looks like one names the same message.
constexpr std::string_view kUidlFields[] = {"x-uidl", "qvx-uidl"};
// RFC 2047, section 5: no encoded word stands in a parameter, a quoted string, a token or an identifier, so
// a boundary or a Content-ID that looks like one is text as it stands.
constexpr std::string_view kWordlessFields[] = {"content-type", "content-disposition",
                                                "content-transfer-encoding", "content-id"};

MimeField::Kind classify(std::string_view name, MimeControl control) {
  if (control.m_httpMode) return MimeField::Kind::Unstructured;
  if (isAmongNames(name, kAddressFields)) return MimeField::Kind::AddressList;
  return isAmongNames(name, kAttributeFields) ? MimeField::Kind::AttributeList
                                              : MimeField::Kind::Unstructured;
}

// Some mailers cut the encoded words of a file name into the numbered pieces of RFC 2231.
void combineStarQB(std::string& value, const std::string& parameter) {
  constexpr int kMaxPieces = 100;
  std::vector<std::string> items = toStrings(parameterPieces(value));
  std::string* first = nullptr;
  std::string joined;

  const auto findPiece = [&](int number) -> std::string* {
    const std::string start = parameter + '*' + std::to_string(number) + "=\"";
    for (std::string& item : items) {
      if (std::string_view{item}.substr(pastCommentsAndBlanks(item)).starts_with(start)) return &item;
    }
    return nullptr;
  };

  for (int number = 0; number < kMaxPieces; ++number) {
    std::string* piece = findPiece(number);
    if (!piece) break;
    joined += parameterValueOf(trimmed(splitNameValue(*piece, false).value));
    piece->clear();
    if (!first) first = piece;
  }
  if (!first) return;

  *first = ' ' + parameter + '=' + toQuotedString(joined);
  value = join(items, ";");
}

// Each parameter is decoded alone, so that a quote or ';' in its text stays inside it. In a field that
// takes no words, only a file name is.
std::string decodeAttributes(std::string_view value, bool fileNamesOnly, LogBase& log) {
  std::vector<std::string> items = toStrings(parameterPieces(value));
  for (std::string& item : items) {
    if (!hasEncodedWordMarker(item)) continue;

    const auto parameter = &item == &items.front() ? std::nullopt : writtenParameter(item);
    if (!parameter || isWhitespaceOnly(parameter->name)) {
      if (!fileNamesOnly) item = ContentCoding::QB_DecodeToUtf8(item, log);
    } else if (!fileNamesOnly || isWordedParameter(trimmed(parameter->name))) {
      // The comments before the name and after a quoted value stay where they are, outside the quotes. A
      // word in a comment alone is no part of the value, which stays as it came. An unquoted value that is
      // quoted here goes without the comments beside it, which a reader that knows none would read into it
      // beside the quotes ("a.txt" (c)).
      const std::string_view written = trimmed(parameter->value);
      const size_t length = valueLength(written);
      if (!hasEncodedWordMarker(written.substr(0, length))) continue;
      const std::string text = ContentCoding::QB_DecodeToUtf8(parameterValueOf(written), log);
      const bool cameQuoted = written.starts_with('"');
      const std::string_view around = parameter->afterEquals;
      item = std::string{parameter->lead} + std::string{parameter->name} +
             std::string{parameter->beforeEquals} + '=' +
             (cameQuoted || !containsChar(around, '(') ? std::string{around} : std::string{}) +
             toQuotedString(text) + (cameQuoted ? std::string{written.substr(length)} : std::string{});
    }
  }
  return join(items, ";");
}

std::string decodeValue(std::string value, std::string_view name, MimeField::Kind kind, LogBase& log) {
  if (containsSubstring(value, "name*0=")) {
    combineStarQB(value, containsSubstring(value, "filename*0=") ? "filename" : "name");
  }
  if (isAmongNames(name, kWordlessFields)) return decodeAttributes(value, true, log);
  return kind == MimeField::Kind::AttributeList ? decodeAttributes(value, false, log)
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

bool isWordedParameter(std::string_view parameter) {
  return equalsIgnoreCase(parameter, "name") || equalsIgnoreCase(parameter, "filename");
}

bool MimeField::takesNoEncodedWords() const {
  return isAmongNames(name(), kWordlessFields);
}

bool MimeField::keepsEncodedWords() const {
  return m_fieldKind == Kind::AddressList || isMailboxTextField(name());
}

static_assert(sizeof(MimeField) == 48, "a header field is a record of 48 bytes");

MimeField::MimeField(const MimeField& other)
    : m_fieldKind{other.m_fieldKind},
      m_allowFolding{other.m_allowFolding},
      m_allowEncoding{other.m_allowEncoding},
      m_asReceived{other.m_asReceived},
      m_linePlain{other.m_linePlain},
      m_brokenLine{other.m_brokenLine},
      m_readAsUtf8{other.m_readAsUtf8},
      m_lineIsBytes{other.m_lineIsBytes},
      m_readCodePage{other.m_readCodePage} {
  store(other.name(), other.value(), other.keptLine());
}

MimeField::MimeField(MimeField&& other) noexcept
    : m_size{other.m_size},
      m_nameSize{other.m_nameSize},
      m_fieldKind{other.m_fieldKind},
      m_allowFolding{other.m_allowFolding},
      m_allowEncoding{other.m_allowEncoding},
      m_asReceived{other.m_asReceived},
      m_keepsLine{other.m_keepsLine},
      m_linePlain{other.m_linePlain},
      m_brokenLine{other.m_brokenLine},
      m_readAsUtf8{other.m_readAsUtf8},
      m_lineIsBytes{other.m_lineIsBytes},
      m_readCodePage{other.m_readCodePage} {
  std::memcpy(m_inline, other.m_inline, kInline);
  other.m_size = 0;
  other.m_nameSize = 0;
  other.m_keepsLine = false;
}

MimeField& MimeField::operator=(const MimeField& other) {
  if (this != &other) {
    store(other.name(), other.value(), other.keptLine());
    m_fieldKind = other.m_fieldKind;
    m_allowFolding = other.m_allowFolding;
    m_allowEncoding = other.m_allowEncoding;
    m_asReceived = other.m_asReceived;
    m_linePlain = other.m_linePlain;
    m_brokenLine = other.m_brokenLine;
    m_readAsUtf8 = other.m_readAsUtf8;
    m_lineIsBytes = other.m_lineIsBytes;
    m_readCodePage = other.m_readCodePage;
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
    m_keepsLine = other.m_keepsLine;
    m_linePlain = other.m_linePlain;
    m_brokenLine = other.m_brokenLine;
    m_readAsUtf8 = other.m_readAsUtf8;
    m_lineIsBytes = other.m_lineIsBytes;
    m_readCodePage = other.m_readCodePage;
    other.m_size = 0;
    other.m_nameSize = 0;
    other.m_keepsLine = false;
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
  m_keepsLine = false;
}

std::string_view MimeField::keptLine() const {
  if (!m_keepsLine) return {};
  return {heap() + m_size, lineSize()};
}

void MimeField::store(std::string_view name, std::string_view value, std::string_view line) {
  // The new text is made before the old goes, as any of them may be a view of it.
  const size_t size = name.size() + value.size();
  if (size <= kInline && line.empty()) {
    char joined[kInline];
    std::memcpy(joined, name.data(), name.size());
    std::memcpy(joined + name.size(), value.data(), value.size());
    release();
    std::memcpy(m_inline, joined, size);
  } else {
    char* block = new char[size + line.size()];
    std::memcpy(block, name.data(), name.size());
    std::memcpy(block + name.size(), value.data(), value.size());
    if (!line.empty()) std::memcpy(block + size, line.data(), line.size());
    release();
    setHeap(block);
    if (!line.empty()) {
      const auto lineSize = static_cast<uint32_t>(line.size());
      std::memcpy(m_inline + sizeof block, &lineSize, sizeof lineSize);
      m_keepsLine = true;
    }
  }
  m_size = static_cast<uint32_t>(size);
  m_nameSize = static_cast<uint32_t>(name.size());
}

void MimeField::keepReceivedBytes(std::string_view line) {
  if (!m_asReceived || containsChar(line, '\0')) return;
  store(name(), value(), line);
  m_linePlain = false;
  m_lineIsBytes = m_keepsLine;
}

bool MimeField::keepsOverlongBytes(MimeControl control) const {
  if (!m_asReceived) return false;
  // Under the signature the byte results give the line as it came, whatever its bytes.
  if (m_keepsLine) return holdsOverlongLine(asBytes(keptLine()));
  if (m_linePlain) return m_nameSize + 2 + (m_size - m_nameSize) > 998;
  // A line that held a NUL was not kept: its value is the line unfolded.
  if (containsChar(value(), '\0'))
    return holdsOverlongLine(asBytes(std::string{name()} + ": " + std::string{value()}));
  if (isUtf8Text(value())) return false;
  // Bytes that no charset reads, which the value holds as they came, go as a byte result writes them: as
  // they are, folded where a fold helps.
  const TextResultScope asBytesWritten{false};
  LogNull quiet;
  const std::optional<std::string> written = emitMfEncoded(codepage::kNone, control, quiet);
  return written && holdsOverlongLine(asBytes(*written));
}

std::optional<std::string> MimeField::receivedEightBitValue() const {
  if (!m_asReceived || !m_lineIsBytes) return std::nullopt;
  const std::string_view line = keptLine();
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // As folded: unfolded, a field whose lines each kept within 998 bytes may pass them as one line, and
  // would be made again in encoded words.
  return std::string{trimmed(line.substr(colon + 1))};
}

std::optional<std::string> MimeField::receivedLineValue() const {
  if (!m_asReceived || !m_keepsLine) return std::nullopt;
  const std::string_view line = keptLine();
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string{trimmed(line.substr(colon + 1))};
}

bool MimeField::writtenWithNul(MimeControl control) const {
  if (!containsChar(value(), '\0')) return false;
  LogNull quiet;
  const std::optional<std::string> written = emitMfEncoded(codepage::kUtf8, control, quiet);
  return !written || containsChar(*written, '\0');
}

std::optional<std::string> MimeField::receivedWordedValue(bool made) const {
  if (!(m_asReceived || made) || !m_keepsLine || m_lineIsBytes) return std::nullopt;
  const std::string_view line = keptLine();
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !containsSubstring(line.substr(colon + 1), "=?"))
    return std::nullopt;
  return std::string{trimmed(line.substr(colon + 1))};
}

bool MimeField::appendReceivedLine(std::string& out, int codePage, bool chosen) const {
  // RFC 5322, section 2.1.1: no line may pass 998 characters. One that does is made again, within the limit.
  constexpr size_t kLongestLine = 998;
  // A setter's value keeps received pieces of 8-bit bytes in them (`takePiecesAsGiven`), by the same rule.
  if (!m_asReceived && !setOverEightBitPieces()) return false;
  // 8-bit text goes as it came under a part that names no charset or us-ascii, which says nothing of such
  // text, UTF-8 text under UTF-8 (RFC 6532) and text under the charset of several bytes a character that it
  // was read in, which no encoded word would give back in its bytes; under any other charset it is made
  // again in it. A text result, which goes to servers that take no 8-bit header, has every such field made
  // again, in encoded words. Where the caller chose the charset, every such field but UTF-8 text under UTF-8
  // is made again in it, us-ascii too, as no reader reads other 8-bit header text.
  const bool utf8UnderUtf8 =
      codePage == codepage::kUtf8 && (m_readAsUtf8 || m_readCodePage == codepage::kUtf8);
  const bool underItsOwn = utf8UnderUtf8 || (!chosen && codePage == m_readCodePage && isMultiByte(codePage));
  const bool saysNothing = !chosen && (codePage == codepage::kNone || codePage == codepage::kUsAscii);
  if (m_lineIsBytes && ((!saysNothing && !underItsOwn) || TextResultScope::active())) return false;
  // Under a signature that covers the field, one around its entity or one in its header that lists it, the
  // line goes to the byte results as it came, folds and all, whatever its bytes and however long: made again
  // it would be folded otherwise or be encoded words, which the signature does not cover. The sends refuse a
  // line longer than 998 bytes.
  const bool signedAsCame = !TextResultScope::active() && HeaderSignatureOverScope::signsFieldWritten(*this);
  if (m_keepsLine) {
    const std::string_view line = keptLine();
    if (signedAsCame) {
      out += line;
      return true;
    }
    for (size_t start = 0; start < line.size();) {
      const size_t end = std::min(line.find('\n', start), line.size());
      const bool endsInCr = end > start && end < line.size() && line[end - 1] == '\r';
      if (end - start - (endsInCr ? 1 : 0) > kLongestLine) return false;
      start = end + 1;
    }
    out += line;
    return true;
  }
  // Otherwise the line was the name, ": " and the value, where it was 7-bit.
  const std::string_view text = value();
  if (!m_linePlain || (m_nameSize + 2 + text.size() > kLongestLine && !signedAsCame)) return false;
  out += name();
  out += ": ";
  out += text;
  return true;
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
                            LogBase& log, std::string_view receivedLine) {
  name = trimmed(name);
  if (name.empty() || containsAnyOf(name, "\r\n:")) {
    return log.fail("A header field name must not be empty, nor hold a line break or a colon.");
  }
  if (name.size() + value.size() + receivedLine.size() > UINT32_MAX) {
    return log.fail("A header field is too long.");
  }

  std::string ownName{name};
  std::string ownValue{value};
  // A made value may be folded; any other line break, or a NUL, is the writer's to refuse. A received one
  // was unfolded where it was read, and keeps the rule of the text it came in.
  const bool brokenLine = !received && holdsLineOutsideFolds(value);
  setMfPostProcess(ownName, ownValue, control, log);
  // The line is kept where writing the name and the value would not give it back. One whose name had to
  // change, or that holds 8-bit text or a NUL, is written as any field is.
  std::string_view line;
  bool plain = false;
  if (!receivedLine.empty() && !control.m_httpMode && ownName == name && is7bit(receivedLine) &&
      !containsChar(receivedLine, '\0')) {
    plain = receivedLine.size() == ownName.size() + 2 + ownValue.size() &&
            receivedLine.starts_with(ownName) && receivedLine.substr(ownName.size(), 2) == ": " &&
            receivedLine.ends_with(ownValue);
    if (!plain) line = receivedLine;
  }
  store(ownName, ownValue, line);
  m_asReceived = received;
  m_linePlain = plain;
  m_brokenLine = brokenLine;
  m_readAsUtf8 = false;
  m_lineIsBytes = false;
  m_readCodePage = 0;
  return true;
}

bool MimeField::mfSetContentsSb(std::string_view line, MimeControl control, LogBase& log) {
  // Unfolding takes away the line break of each fold, and keeps the blank after it (RFC 5322, section
  // 2.2.3). Only a folded line holds a CR.
  std::string unfolded;
  std::string_view text = line;
  if (containsChar(line, '\r')) {
    unfolded.assign(line);
    removeAnyOf(unfolded, lineBreakChars);
    text = unfolded;
  }
  const auto halves = separateAt(text, ":");
  if (!halves || !setContents(halves->before, halves->after, control, true, log, line)) return false;
  m_asReceived = true;
  return true;
}

namespace {

// The items of a field's value that are pieces of RFC 2231 values (`name*1=`, `name*0*=`), as they stand.
std::vector<std::string_view> piecesOf(std::string_view value) {
  std::vector<std::string_view> pieces;
  const TextPieces items = parameterPieces(value);
  for (size_t i = 1; i < items.size(); ++i) {
    const auto parameter = writtenParameter(items[i]);
    if (parameter && containsChar(parameter->name, '*')) pieces.push_back(trimmed(items[i]));
  }
  return pieces;
}

}  // namespace

bool MimeField::mfSetValue(std::string_view value, MimeControl control, LogBase& log) {
  const std::string ownName{name()};
  // A received field set again to its own value, as when it is copied into another header, stays received.
  const bool received = m_asReceived && value == this->value();
  std::optional<MimeField> given;
  if (!received && keepsPiecesIn(value)) given.emplace(*this);
  if (!setContents(ownName, value, control, false, log)) return false;
  if (received) m_brokenLine = false;
  if (given) takePiecesAsGiven(*given);
  return true;
}

bool MimeField::keepsPiecesIn(std::string_view value) const {
  if (m_fieldKind != Kind::AttributeList || !lineAsGiven()) return false;
  const std::vector<std::string_view> before = piecesOf(this->value());
  return !before.empty() && std::ranges::equal(before, piecesOf(value));
}

void MimeField::takePiecesAsGiven(const MimeField& given) {
  if (m_fieldKind != Kind::AttributeList || m_brokenLine) return;
  m_linePlain = true;
  // Pieces of 8-bit bytes that came as they were, before any charset read them, keep those bytes: the line
  // is this value with each piece as the received line held it.
  if (!given.m_lineIsBytes || is7bit(value())) return;
  std::string unfolded{given.keptLine()};
  removeAnyOf(unfolded, lineBreakChars);
  const size_t colon = unfolded.find(':');
  if (colon == std::string::npos) return;
  const std::vector<std::string_view> bytes = piecesOf(std::string_view{unfolded}.substr(colon + 1));
  const std::string ownValue{value()};
  const std::vector<std::string_view> pieces = piecesOf(ownValue);
  if (bytes.size() != pieces.size()) return;
  std::string line = std::string{name()} + ": ";
  size_t at = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto start = static_cast<size_t>(pieces[i].data() - ownValue.data());
    line.append(ownValue, at, start - at);
    line.append(bytes[i]);
    at = start + pieces[i].size();
  }
  line.append(ownValue, at);
  store(std::string{name()}, ownValue, line);
  m_lineIsBytes = m_keepsLine;
}

void MimeField::setMfPostProcess(std::string& name, std::string& value, MimeControl control, LogBase& log) {
  replaceAnyOf(name, " <>\"'", '-');
  m_fieldKind = classify(name, control);

  const bool hasWords = hasEncodedWordMarker(value);
  const bool isUidl = isAmongNames(name, kUidlFields);
  const bool isVerbatim = isUidl || isAmongNames(name, kVerbatimFields);
  // A signature's tag list holds no encoded word (RFC 6376, section 3.2): one written there would be read as
  // its tags, and no verifier could read the signature.
  m_allowEncoding = (!control.m_httpMode || hasWords) && !isVerbatim && !isAmongNames(name, kSignatureFields);
  m_allowFolding = !control.m_httpMode && !isVerbatim && !equalsIgnoreCase(name, "user-agent");

  if (m_fieldKind == Kind::AddressList || isMailboxTextField(name)) {
    // Encoded words stay (`keepsEncodedWords`).
    replaceAllOccurrences(value, "\r\n ", " ");
    replaceAllOccurrences(value, "\r\n\t", "\t");
  } else {
    // The line breaks of the value as written go first, so that a line break which an encoded word holds
    // stays in the text: the writer encodes it again, and a reader is given the text whole.
    removeAnyOf(value, lineBreakChars);
    if (hasWords && !isUidl) value = decodeValue(std::move(value), name, m_fieldKind, log);
  }

  if (control.m_emailMode && isAmongNames(name, kTraceFields)) collapseWhitespace(value);
  if (m_fieldKind == Kind::AttributeList || isVerbatim) replaceChar(value, '\t', ' ');
  trimWhitespace(value);
}

}  // namespace quorvan
