// The lexical layer of the HTML parser: cutting out tags, knowing them by name, and decoding references.
#include <algorithm>
#include <array>

#include "core/ascii.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "core/windows1252.h"
#include "webdocs/html/html_parse.h"
#include "webdocs/html/html_tag_ids.h"

namespace quorvan {
namespace {

// Form feed and vertical tab are not blanks here, so neither ends a tag name or an unquoted
// attribute value.
constexpr bool isBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The name stands without its '&' and ';'. decodeEntities turns the byte into Unicode, so "euro"
// with 0x80 becomes U+20AC.
struct NamedReference {
  std::string_view name;
  uint8_t byte;  // In code page 1252.
};

// The HTML 4 names of the characters of code page 1252, sorted by their bytes for the search. The three
// spacing names give a plain blank; "Aelig" and "aElig" are old misspellings still met in pages.
constexpr NamedReference kNamedReferences[] = {
    {"AElig", 0xC6},  {"Aacute", 0xC1}, {"Acirc", 0xC2},  {"Aelig", 0xC6},  {"Agrave", 0xC0},
    {"Aring", 0xC5},  {"Atilde", 0xC3}, {"Auml", 0xC4},   {"Ccedil", 0xC7}, {"Dagger", 0x87},
    {"ETH", 0xD0},    {"Eacute", 0xC9}, {"Ecirc", 0xCA},  {"Egrave", 0xC8}, {"Euml", 0xCB},
    {"Iacute", 0xCD}, {"Icirc", 0xCE},  {"Igrave", 0xCC}, {"Iuml", 0xCF},   {"Ntilde", 0xD1},
    {"OElig", 0x8C},  {"Oacute", 0xD3}, {"Ocirc", 0xD4},  {"Ograve", 0xD2}, {"Oslash", 0xD8},
    {"Otilde", 0xD5}, {"Ouml", 0xD6},   {"THORN", 0xDE},  {"Uacute", 0xDA}, {"Ucirc", 0xDB},
    {"Ugrave", 0xD9}, {"Uuml", 0xDC},   {"Yacute", 0xDD}, {"Yuml", 0x9F},   {"aElig", 0xE6},
    {"aacute", 0xE1}, {"acirc", 0xE2},  {"acute", 0xB4},  {"aelig", 0xE6},  {"agrave", 0xE0},
    {"amp", 0x26},    {"aring", 0xE5},  {"atilde", 0xE3}, {"auml", 0xE4},   {"bdquo", 0x84},
    {"bull", 0x95},   {"ccedil", 0xE7}, {"cedil", 0xB8},  {"cent", 0xA2},   {"circ", 0x88},
    {"copy", 0xA9},   {"curren", 0xA4}, {"dagger", 0x86}, {"deg", 0xB0},    {"divide", 0xF7},
    {"eacute", 0xE9}, {"ecirc", 0xEA},  {"egrave", 0xE8}, {"emsp", 0x20},   {"ensp", 0x20},
    {"eth", 0xF0},    {"euml", 0xEB},   {"euro", 0x80},   {"frac12", 0xBD}, {"frac14", 0xBC},
    {"frac34", 0xBE}, {"gt", 0x3E},     {"iacute", 0xED}, {"icirc", 0xEE},  {"iexcl", 0xA1},
    {"igrave", 0xEC}, {"iquest", 0xBF}, {"iuml", 0xEF},   {"laquo", 0xAB},  {"ldquo", 0x93},
    {"lsaquo", 0x8B}, {"lsquo", 0x91},  {"lt", 0x3C},     {"macr", 0xAF},   {"mdash", 0x97},
    {"micro", 0xB5},  {"middot", 0xB7}, {"ndash", 0x96},  {"not", 0xAC},    {"ntilde", 0xF1},
    {"oacute", 0xF3}, {"ocirc", 0xF4},  {"oelig", 0x9C},  {"ograve", 0xF2}, {"ordf", 0xAA},
    {"ordm", 0xBA},   {"oslash", 0xF8}, {"otilde", 0xF5}, {"ouml", 0xF6},   {"para", 0xB6},
    {"plusmn", 0xB1}, {"pound", 0xA3},  {"quot", 0x22},   {"raquo", 0xBB},  {"rdquo", 0x94},
    {"reg", 0xAE},    {"rsaquo", 0x9B}, {"rsquo", 0x92},  {"sbquo", 0x82},  {"sect", 0xA7},
    {"shy", 0xAD},    {"sup1", 0xB9},   {"sup2", 0xB2},   {"sup3", 0xB3},   {"szlig", 0xDF},
    {"thinsp", 0x20}, {"thorn", 0xFE},  {"tilde", 0x98},  {"times", 0xD7},  {"trade", 0x99},
    {"uacute", 0xFA}, {"ucirc", 0xFB},  {"ugrave", 0xF9}, {"uml", 0xA8},    {"uuml", 0xFC},
    {"yacute", 0xFD}, {"yen", 0xA5},    {"yuml", 0xFF},
};
// The binary search needs this order, which goes by character code: capitals come before small
// letters, so "Yuml" stands before "aElig". A misplaced entry stops the build.
static_assert(std::ranges::is_sorted(kNamedReferences, {}, &NamedReference::name));
// Callers look for the ';' only in the first kLongestName + 2 = 8 characters: the '&', six letters
// and the ';'. A longer name added to the table would not be found unless this grows too.
constexpr size_t kLongestName = 6;

// The match is exact, case included. "nbsp" is not in the table, so "&nbsp;" is left to
// decodeTextEntities.
std::optional<uint8_t> namedReference(std::string_view name) {
  const auto found = std::ranges::lower_bound(kNamedReferences, name, {}, &NamedReference::name);
  if (found == std::end(kNamedReferences) || found->name != name) return std::nullopt;
  return found->byte;
}

// XML 1.0 has no place for the other control characters, the surrogates, and U+FFFE and U+FFFF.
bool xmlCanHold(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c <= maxCodePoint && !isSurrogate(c) && c != 0xFFFE && c != 0xFFFF;
}

// The length counts from the '&' through the ';' where there is one. For a joined surrogate pair
// it covers both references.
struct Reference {
  size_t length;
  char32_t character;
};

// "&#NNN;" or "&#xHHH;" at the start of the text. The ';' is optional, as browsers have it, but only digits
// and that ';' are consumed.
std::optional<Reference> numericReference(std::string_view text) {
  if (!text.starts_with("&#")) return std::nullopt;
  const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
  const size_t start = hex ? 3 : 2;
  // For "&#x41;" the digits are "41", which gives 65 and a length of 3 + 2 + 1 = 6. For "&#65 "
  // the length is 4 and the blank stays in the text.
  const std::string_view digits = leadingRun(text.substr(start), hex ? isHexDigit : isDigit);
  if (digits.empty()) return std::nullopt;

  char32_t value = 0;
  for (const char digit : digits) {
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(hexDigitValue(digit));
    // Checked after each digit, so the value is never above maxCodePoint when it is multiplied
    // again, and a long run of digits cannot overflow it.
    if (value > maxCodePoint) return std::nullopt;
  }
  size_t length = start + digits.size();
  if (length < text.size() && text[length] == ';') ++length;
  return Reference{length, value};
}

}  // namespace

_qvHtmlParse::_qvHtmlParse() {
  dropTextFormattingTags();
}

// Custom tags share one id and have a flag of their own. Any other id outside the table, negative
// ones included, counts as kept.
bool _qvHtmlParse::drops(int id) const {
  if (id == kCustom) return m_dropCustomTags;
  return id >= 0 && static_cast<size_t>(id) < kTableSize && m_dropped[static_cast<size_t>(id)];
}

// The name is wrapped as a tag so that getTagId can look it up; case and spaces do not matter.
// "comment" is no element and sets the flag for comments instead. A name whose id lies outside the
// table changes nothing.
void _qvHtmlParse::setDropped(std::string_view name, bool dropped) {
  std::string tag = "<" + toLowerAscii(name) + ">";
  std::erase(tag, ' ');
  if (tag == "<comment>") {
    m_dropComments = dropped;
    return;
  }
  TagKind kind{};
  std::string tagName;
  const int id = getTagId(tag, kind, tagName);
  if (id >= 0 && static_cast<size_t>(id) < kTableSize) m_dropped[static_cast<size_t>(id)] = dropped;
}

// This overwrites what setDropped chose for these tags, and the other way round: the later call
// wins.
void _qvHtmlParse::setTextFormattingDropped(bool dropped) {
  for (const int id : htmltag::kTextFormatting) m_dropped[static_cast<size_t>(id)] = dropped;
}

bool _qvHtmlParse::isTagNameDelimiter(char c) {
  return isBlankChar(c) || c == '/' || c == '>';
}

namespace {

// The tag classes by id, for the ids of the table.
template <size_t size>
constexpr std::array<bool, 200> tableOf(const int (&ids)[size]) {
  std::array<bool, 200> table{};
  for (const int id : ids) {
    // Ids outside 1 to 199 are left out without notice. isContainer therefore answers for kHtml
    // and kCustom before it looks at its table.
    if (id > 0 && id < 200) table[static_cast<size_t>(id)] = true;
  }
  return table;
}

constexpr auto kIsContainer = tableOf(htmltag::kContainers);
constexpr auto kKeepsWhitespace = tableOf(htmltag::kWhitespaceKeeping);

}  // namespace

// The tree builder descends only into containers, and only their end tags lead to ascendFor. An
// element that is none stays a leaf, and the text after it becomes its sibling.
bool _qvHtmlParse::isContainer(int id) {
  if (id == kHtml || id == kCustom) return true;
  return id > 0 && id < 200 && kIsContainer[static_cast<size_t>(id)];
}

// After a tag for which this is false, the tree builder skips the blanks that follow and remembers
// that it did, so that a continued text run gains a single space.
bool _qvHtmlParse::keepsWhitespace(int id) {
  return id > 0 && id < 200 && kKeepsWhitespace[static_cast<size_t>(id)];
}

// ascendFor compares this name with the tag of the current element, so the names of the table must
// match those given to elements.
std::string _qvHtmlParse::tagIdToName(int id) {
  if (id == kNothing) return "nothing";
  if (id == kHtml) return "html";
  if (id == kCustom) return "custom";
  if (id == kError) return "error";
  if (id > 0 && static_cast<size_t>(id) < std::size(htmltag::kNames) && !htmltag::kNames[id].empty())
    return std::string{htmltag::kNames[id]};
  return "[" + std::to_string(id) + "]";
}

// Copies the tag that starts at `at` into `out` and returns the index after its '>', or nothing
// when the text ends first. In plain mode the first '>' ends the tag even inside quotes, and `out`
// keeps its old content on failure.
std::optional<size_t> _qvHtmlParse::scanTag(std::string_view text, size_t at, std::string& out, bool plain) {
  if (plain) {
    const size_t end = text.find('>', at);
    if (end == std::string_view::npos) return std::nullopt;
    out.assign(text.substr(at, end + 1 - at));
    return end + 1;
  }

  enum class State { Outside, AfterEquals, InValue, AfterValue };
  State state = State::Outside;
  char quote = 0;
  bool afterClosingQuote = false;
  out.clear();
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    // A '>' inside a quoted value belongs to the value, so <a title="x>y"> is one tag. In an
    // unquoted value it ends the tag.
    if (c == '>' && !(state == State::InValue && quote != 0)) {
      out += c;
      return i + 1;
    }
    // Surplus quotes right after a closing one are left out: a="x"" b becomes a="x" b.
    if (afterClosingQuote && (c == '"' || c == '\'')) continue;
    afterClosingQuote = false;
    // AfterValue lasts for one character only, so in a="x"b="y" the b is already read as the start
    // of a name.
    if (state == State::AfterValue) state = State::Outside;

    switch (state) {
      case State::Outside:
        if (c == '=') state = State::AfterEquals;
        break;
      case State::AfterEquals:
        // Blanks after the '=' are passed over, so the quote in a = "x>y" still opens a value.
        if (!isBlankChar(c)) {
          state = State::InValue;
          quote = c == '"' || c == '\'' ? c : 0;
        }
        break;
      case State::InValue:
        if (quote != 0) {
          if (c == quote) {
            state = State::AfterValue;
            afterClosingQuote = true;
          }
        } else if (isBlankChar(c) || c == '"' || c == '\'') {
          state = State::AfterValue;
          // A quote ends an unquoted value and is dropped, while a blank is kept as the separator:
          // <a href=x" b=1> becomes <a href=x b=1>.
          if (c != ' ' && c != '\t' && c != '\r' && c != '\n') continue;
        }
        break;
      case State::AfterValue: break;
    }
    out += c;
  }
  out.clear();
  return std::nullopt;
}

// Lowers the name inside the tag as well, so that the tag and `name` agree. The name is empty when
// a delimiter comes first.
void _qvHtmlParse::captureTagName(std::string& tag, size_t at, std::string& name) {
  name.clear();
  for (; at < tag.size() && !isTagNameDelimiter(tag[at]); ++at) {
    tag[at] = toLowerAscii(tag[at]);
    name += tag[at];
  }
}

int _qvHtmlParse::getTagId(std::string& tag, TagKind& kind, std::string& name) {
  // On an error `kind` and `name` are left as they were, so callers must check the id before using
  // them.
  if (!tag.starts_with('<') || !tag.ends_with('>')) return kError;
  const bool isEnd = tag.size() > 1 && tag[1] == '/';
  captureTagName(tag, isEnd ? 2 : 1, name);

  // The '/' after the '<' is looked at first, so "</>" is an end tag with an empty name.
  kind = isEnd ? TagKind::End
               : (tag.size() >= 2 && tag[tag.size() - 2] == '/' ? TagKind::SelfClosing : TagKind::Start);
  return htmltag::idOfName(name);
}

void _qvHtmlParse::decodeTextEntities(std::string& text) const {
  constexpr std::string_view kNbsp = "&nbsp;";
  // This must come before decodeEntities, which turns the "&#160;" put in here into U+00A0. In any
  // other mode "&nbsp;" stays in the text as written.
  if (m_nbsp == kNbspSpace || m_nbsp == kNbspCharacter || m_nbsp == kNbspRemove) {
    const std::string_view replacement = m_nbsp == kNbspSpace       ? " "
                                         : m_nbsp == kNbspCharacter ? "&#160;"
                                                                    : "";
    // In one pass: replacing each reference in place would move the rest of the text once for each.
    replaceAllOccurrences(text, kNbsp, replacement);
  }
  if (containsChar(text, '&')) decodeEntities(text);
}

// One pass, and decoded characters are not read again: "&amp;lt;" becomes "&lt;", not "<".
void _qvHtmlParse::decodeEntities(std::string& text) {
  size_t amp = text.find('&');
  if (amp == std::string::npos) return;

  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (; amp != std::string::npos; amp = text.find('&', amp + 1)) {
    const std::string_view rest = std::string_view{text}.substr(amp);
    std::optional<char32_t> character;
    size_t length = 0;
    if (rest.size() > 1 && rest[1] == '#') {
      auto reference = numericReference(rest);
      // Some writers give each half of a surrogate pair a reference of its own.
      if (reference && isHighSurrogate(reference->character)) {
        const std::string_view after = rest.substr(reference->length);
        const auto low = after.starts_with("&#") ? numericReference(after) : std::nullopt;
        // "&#xD83D;&#xDE00;" gives U+1F600 with a length of 8 + 8 = 16.
        if (low && isLowSurrogate(low->character)) {
          reference = Reference{reference->length + low->length,
                                joinSurrogates(reference->character, low->character)};
        }
      }
      // A half without its partner is refused here, as is "&#0;", and such a reference stays in
      // the text as written.
      if (reference && xmlCanHold(reference->character)) {
        character = reference->character;
        length = reference->length;
      }
    } else {
      // In "&copy;" the ';' is at 5, so the name is the 4 characters after the '&' and the length
      // is 6. A named reference without its ';' is not decoded.
      const size_t semicolon = rest.substr(0, kLongestName + 2).find(';');
      if (semicolon != std::string_view::npos) {
        if (const auto byte = namedReference(rest.substr(1, semicolon - 1))) {
          character = windows1252ToUnicode(*byte);
          length = semicolon + 1;
        }
      }
    }
    // Nothing is lost by going on: `copied` has not moved, so the next append carries this '&'
    // along.
    if (!character) continue;

    out.append(text, copied, amp - copied);
    appendUtf8CodePoint(out, *character);
    copied = amp + length;
    // The loop searches from amp + 1, which is then exactly `copied`, so a reference that follows
    // directly is found.
    amp = copied - 1;
  }
  // Every replacement moves `copied` past 0, so 0 means that nothing was decoded and the text
  // stays as it is.
  if (copied == 0) return;
  out.append(text, copied);
  text = std::move(out);
}

// Tests only the start of the text; more may follow the reference. It also accepts numbers that
// decodeEntities leaves alone, such as "&#0;", and is false for "&nbsp;".
bool _qvHtmlParse::isHtmlEntity(std::string_view text) {
  if (!text.starts_with('&')) return false;
  if (text.starts_with("&#")) return numericReference(text).has_value();
  const size_t semicolon = text.substr(0, kLongestName + 2).find(';');
  return semicolon != std::string_view::npos && namedReference(text.substr(1, semicolon - 1)).has_value();
}

}  // namespace quorvan
