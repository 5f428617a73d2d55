#include "mime/email_address.h"

#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/field_syntax.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/punycode.h"
#include "text/convert/case_mapping.h"
#include "text/convert/charset_naming.h"

namespace quorvan {
namespace {

constexpr size_t kLongestAddressLine = 68;
constexpr size_t kLongestLine = 78;
constexpr size_t kLongestName = 75;
constexpr size_t kFirstNameRoom = 64;  // after a field name such as "Reply-To: "
constexpr std::string_view kPhraseSpecials = " ()<>@,;:\\\".[]";

std::string encodeName(std::string_view name, WordEncoding encoding) {
  const int codePage = encoding.codePage == codepage::kNone ? codepage::kUtf8 : encoding.codePage;
  const auto converted = convertWithoutLoss(name, codePage);
  const ByteView bytes = asBytes(converted ? *converted : name);
  const std::string_view charset = converted ? CharsetNaming::labelFor(codePage, bytes) : "utf-8";

  // Q would leave these bare, where they could pass for the syntax of an address, and the name would then
  // be quoted, which makes its word no encoded word (RFC 2047, section 5).
  const bool breaksPhrase = containsAnyOf(asText(bytes), "()<>@;:\\\".[]");
  return encoding.form == WordEncoding::Form::Q && !breaksPhrase
             ? ContentCoding::encodeQEncodedWord(bytes, charset, ContentCoding::Commas::Escape)
             : ContentCoding::encodeBEncodedWord(bytes, charset);
}

// The encoded words that a name read from a field still holds are text of it, which goes into new words
// decoded; a name that is text already is taken as it stands.
std::string textOfName(const _qvEmailAddress& mailbox) {
  if (mailbox.m_nameIsText || !hasEncodedWordMarker(mailbox.m_friendlyName)) return mailbox.m_friendlyName;
  LogNull quiet;
  return ContentCoding::QB_DecodeToUtf8(mailbox.m_friendlyName, quiet);
}

std::string writeUnfoldedName(const _qvEmailAddress& mailbox, const _qvEmailAddress::EmitOptions& options) {
  std::string name = mailbox.m_friendlyName;
  const bool needsEncoding = !is7bit(name) || containsAnyOf(name, "\t\r\n") ||
                             (mailbox.m_nameIsText && ContentCoding::readsAsOtherText(name));
  if (needsEncoding && options.encode8bitNames) return encodeName(textOfName(mailbox), options.encoding);

  removeAnyOf(name, lineBreakChars);
  const bool needsQuotes = !mailbox.m_address.empty() && containsAnyOf(name, kPhraseSpecials);
  return needsQuotes && options.quoteSpecials ? toQuotedString(name) : name;
}

// A name longer than one encoded word may be becomes several, on lines of their own: no fold can fall inside
// a quoted string or a word, and a line must not pass 998 characters (RFC 5322, section 2.1.1).
std::string writeName(const _qvEmailAddress& mailbox, const _qvEmailAddress::EmitOptions& options) {
  std::string name = writeUnfoldedName(mailbox, options);
  if (name.size() <= kLongestName || !options.encode8bitNames) return name;

  std::string text = textOfName(mailbox);
  // A line break here is text of the name that an encoded word gave it, and goes in one again.
  replaceChar(text, '\t', ' ');
  const WordEncoding::Form form = is7bit(text) ? WordEncoding::Form::Q : WordEncoding::Form::B;
  return encodeFoldedWords(text, kFirstNameRoom, form, true);
}

size_t lastLineLength(std::string_view text) {
  const size_t lineEnd = text.rfind('\n');
  return lineEnd == std::string_view::npos ? text.size() : text.size() - lineEnd - 1;
}

}  // namespace

std::optional<std::string> _qvEmailAddress::emitSingleAsMimeField(const EmitOptions& options,
                                                                  LogBase& log) const {
  if (containsAnyOf(m_address, lineBreakChars)) return log.fail("An email address holds a line break.");
  // Text beyond ASCII without an '@' is no address that a header may carry raw (RFC 6532 has an addr-spec
  // there): it goes as a phrase, in an encoded word, as it does standing alone in the field.
  if (m_friendlyName.empty() && options.encode8bitNames && !is7bit(m_address) &&
      !containsChar(m_address, '@'))
    return encodeName(m_address, options.encoding);
  if (m_friendlyName.empty()) return m_address;

  const std::string name = writeName(*this, options);
  if (m_address.empty()) return name;
  const bool isFolded = containsChar(name, '\n');
  const bool fits = !isFolded || lastLineLength(name) + m_address.size() + 3 <= kLongestLine;
  return name + (fits ? " <" : "\r\n <") + m_address + '>';
}

std::string _qvEmailAddress::emitAsMimeField(std::span<const _qvEmailAddress> list,
                                             const EmitOptions& options, LogBase& log) {
  constexpr std::string_view kSeparator = ", ";
  std::string out;
  size_t lineLength = 0;
  for (const _qvEmailAddress& mailbox : list) {
    const auto entry = mailbox.emitSingleAsMimeField(options, log);
    if (!entry || entry->empty()) continue;

    // An entry that is folded itself starts a line of its own.
    const bool isFolded = containsChar(*entry, '\n');
    if (!out.empty()) {
      const bool fits = !isFolded && lineLength + entry->size() <= kLongestAddressLine;
      out += fits ? kSeparator : ",\r\n ";
      if (!fits) lineLength = 0;
    }
    out += *entry;
    lineLength = (isFolded ? lastLineLength(*entry) : lineLength + entry->size()) + kSeparator.size();
  }
  return out;
}

std::string _qvEmailAddress::emitGroupsAsMimeField(std::string_view text, const EmitOptions& options,
                                                   LogBase& log) {
  std::string out;
  for (const ListPiece& piece : splitAtGroups(text)) {
    if (!out.empty()) out += ",\r\n ";
    if (piece.isGroup) {
      // The name is a phrase, written as a mailbox's name would be.
      const _qvEmailAddress name{.m_friendlyName = fromQuotedString(piece.groupName), .m_address = "x"};
      out += writeUnfoldedName(name, options);
      out += ':';
    }
    const std::string members = emitAsMimeField(parseEmailAddressList(piece.members, log), options, log);
    if (piece.isGroup && !members.empty()) {
      // The members start a line of their own where the first of them would not fit after the name.
      const size_t firstLine = std::min(members.find('\r'), members.size());
      out += lastLineLength(out) + 1 + firstLine > kLongestAddressLine ? "\r\n " : " ";
    }
    out += members;
    if (piece.isGroup) out += ';';
  }
  return out;
}

namespace {

// A label is folded to lower case before it is encoded, as IDNA maps it (RFC 5891, section 5.2): the
// Punycode of "BÜCHER" would name another domain than that of "bücher".
std::string xnLabel(std::string_view label) {
  // U+0130 lowers to two code points, "i" and U+0307 (Unicode's SpecialCasing), which the one-to-one
  // mapping leaves out: as a plain "i" it would name another domain.
  std::string given{label};
  replaceAllOccurrences(given, "\xC4\xB0", "i\xCC\x87");
  const std::string folded = CaseMapping::toLower(given);
  // A label that its lower case makes plain ASCII (the Kelvin sign) is that ASCII, as IDNA gives it.
  if (is7bit(folded)) return folded;
  const std::optional<std::string> encoded = _qvPunyCode::punyEncode(folded);
  return encoded ? "xn--" + *encoded : std::string{label};
}

}  // namespace

std::string _qvEmailAddress::asciiEnvelopeForm(std::string_view address) {
  if (is7bit(address)) return std::string{address};
  const size_t at = address.find('@');
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos)
    return xnLabel(address);
  std::string out{address.substr(0, at + 1)};
  std::string_view domain = address.substr(at + 1);
  for (bool first = true;; first = false) {
    const size_t dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (!first) out += '.';
    out += is7bit(label.substr(0, 1000)) ? std::string{label} : xnLabel(label);
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  return out;
}

bool _qvEmailAddress::sameEnvelopeAddress(std::string_view a, std::string_view b) {
  if (equalsIgnoreCase(a, b)) return true;
  if (is7bit(a) && is7bit(b)) return false;
  return equalsIgnoreCase(asciiEnvelopeForm(a), asciiEnvelopeForm(b));
}

std::optional<std::string> _qvEmailAddress::getAddressDomain(std::string_view text, LogBase& log) {
  if (!containsChar(text, '@')) return std::string{trimmed(text)};

  const auto mailbox = loadSingleEmailAddr(text, log);
  if (!mailbox) return std::nullopt;

  // A quoted local part may hold an '@' of its own.
  const auto halves = separateAtLast(mailbox->m_address, "@");
  if (!halves) return log.fail("Email address not formatted properly", "emailAddress", text);
  return std::string{halves->after};
}

std::string _qvEmailAddress::quotedText() const {
  if (m_friendlyName.empty()) return m_address;
  // A line break that an encoded word gave the name is a quoted pair too (RFC 5322, section 4.4): bare, a
  // reader ends the quoted string or the address at it.
  std::string text = "\"";
  for (const char c : m_friendlyName) {
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') text += '\\';
    text += c;
  }
  return text + "\" <" + m_address + '>';
}

std::vector<std::string> _qvEmailAddress::collectAddresses(std::span<const _qvEmailAddress> list) {
  std::vector<std::string> addresses;
  for (const _qvEmailAddress& mailbox : list) addresses.push_back(mailbox.m_address);
  return addresses;
}

bool _qvEmailAddress::replaceInAddress(std::string_view find, std::string_view replacement) {
  const size_t inAddress = replaceAllOccurrences(m_address, find, replacement);
  if (m_nameIsText || !hasEncodedWordMarker(m_friendlyName))
    return inAddress + replaceAllOccurrences(m_friendlyName, find, replacement) > 0;

  // A name loaded in encoded words is merged in the text that they stand for.
  LogNull quiet;
  std::string name = ContentCoding::QB_DecodeToUtf8(m_friendlyName, quiet);
  if (replaceAllOccurrences(name, find, replacement) == 0) return inAddress > 0;
  m_friendlyName = std::move(name);
  m_nameIsText = true;
  return true;
}

}  // namespace quorvan
