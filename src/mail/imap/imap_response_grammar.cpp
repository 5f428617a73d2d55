#include "mail/imap/imap_response_grammar.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/ascii.h"
#include "mail/imap/imap_fetch_items.h"

namespace quorvan {

namespace {

enum class Kind : uint8_t { Atom, Quoted, Literal, List };

struct Item {
  Kind kind = Kind::Atom;
  std::string_view text;  // an atom as it stands, or the inside of a list
};

Kind kindAt(std::string_view text, size_t at) {
  switch (text[at]) {
    case '(': return Kind::List;
    case '"': return Kind::Quoted;
    case '{':
    case '~': return Kind::Literal;
    default: return Kind::Atom;
  }
}

// Past the closing quote of the quoted string at `at`; a quoted string holds no line end.
std::optional<size_t> quotedEnd(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (c == '\r' || c == '\n') return std::nullopt;
    if (c == '\\') ++i;
  }
  return std::nullopt;
}

// Past the last byte of the literal {n} or {n+} at `at`, or of the literal8 ~{n} of RFC 3516.
std::optional<size_t> literalEnd(std::string_view text, size_t at) {
  size_t i = at + 1;
  if (text[at] == '~') {
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
  }
  const size_t digits = i;
  uint64_t count = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    count = count * 10 + static_cast<uint64_t>(text[i] - '0');
    if (count > text.size()) return std::nullopt;
  }
  if (i == digits) return std::nullopt;
  if (i < text.size() && text[i] == '+') ++i;
  if (text.substr(i, 3) != "}\r\n") return std::nullopt;
  i += 3;
  if (text.size() - i < count) return std::nullopt;
  return i + count;
}

// Past an atom: up to a space, a parenthesis, a quote or a line end, where a bracketed section may hold
// spaces, parentheses and quoted strings, as BODY[HEADER.FIELDS (FROM)] does.
size_t atomEnd(std::string_view text, size_t at) {
  static constexpr ByteSet kStops{"\r\n[] ()\""};
  int brackets = 0;
  size_t i = at;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // A control byte is no atom character (RFC 3501): it ends the atom where no value may end.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) break;
    if (!kStops.contains(c)) continue;
    if (c == '[') {
      ++brackets;
    } else if (c == ']' && brackets > 0) {
      --brackets;
    } else if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"')) {
      // A quote is no atom character (RFC 3501 quoted-specials): what runs into one is two values that
      // no space divides, not one atom.
      break;
    }
  }
  return i;
}

std::optional<size_t> scalarEnd(std::string_view text, size_t at) {
  switch (text[at]) {
    case '"': return quotedEnd(text, at);
    case '{': return literalEnd(text, at);
    case '~':
      if (at + 1 < text.size() && text[at + 1] == '{') return literalEnd(text, at);
      break;
    case ' ':
    case '(':
    case ')': return std::nullopt;
    default: break;
  }
  const size_t end = atomEnd(text, at);
  if (end == at) return std::nullopt;
  return end;
}

// The parts of a multipart body structure follow each other without a space (RFC 3501, body-type-mpart).
bool adjoins(std::string_view text, size_t at) {
  return at > 0 && text[at] == '(' && text[at - 1] == ')';
}

// Past the value at `at`. A list is counted through, not recursed into, so that its depth costs nothing;
// inside it every value is followed by a space or a ")".
std::optional<size_t> valueEnd(std::string_view text, size_t at) {
  size_t depth = 0;
  size_t i = at;
  for (;;) {
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '(') {
      ++depth;
      ++i;
      while (i < text.size() && text[i] == ' ') ++i;
      continue;
    }
    if (text[i] == ')') {
      // The end of an empty list, or of one whose last value a space follows.
      if (depth == 0) return std::nullopt;
    } else {
      const std::optional<size_t> end = scalarEnd(text, i);
      if (!end) return std::nullopt;
      i = *end;
    }
    while (depth > 0 && i < text.size() && text[i] == ')') {
      --depth;
      ++i;
    }
    if (depth == 0) return i;
    if (i < text.size() && adjoins(text, i)) continue;
    if (i >= text.size() || text[i] != ' ') return std::nullopt;
    while (i < text.size() && text[i] == ' ') ++i;
  }
}

// The values of one level, a whole response or the inside of a list, in order.
class Values {
public:
  explicit Values(std::string_view text) : m_text{text} {}

  // False at the end, or where what stands is no value that may follow the last (`broken`).
  bool next(Item& item) {
    if (!toValue()) return false;
    const std::optional<size_t> end = valueEnd(m_text, m_pos);
    if (!end) return breaks();
    item.kind = kindAt(m_text, m_pos);
    item.text = item.kind == Kind::List ? m_text.substr(m_pos + 1, *end - m_pos - 2)
                                        : m_text.substr(m_pos, *end - m_pos);
    m_pos = *end;
    return true;
  }

  // Whether every value has been read, and nothing else stands after them.
  bool endsHere() {
    Item ignored;
    return !next(ignored) && !m_broken;
  }

  // Reads the list that stands next through `inside`, which walks its values as they are scanned, so that
  // the list is read once rather than measured first. This one goes on after the list once `inside` has
  // reached its ")" (`leaveList`).
  bool enterList(Values& inside) {
    if (!toValue() || m_text[m_pos] != '(') return false;
    inside = Values{m_text};
    inside.m_pos = inside.m_first = m_pos + 1;
    inside.m_inList = true;
    return true;
  }

  // False when `inside` did not end at its ")".
  bool leaveList(const Values& inside) {
    if (inside.m_broken || inside.m_pos >= m_text.size() || m_text[inside.m_pos] != ')') return breaks();
    m_pos = inside.m_pos + 1;
    return true;
  }

  bool broken() const { return m_broken; }
  // Whether nothing, not even a space, follows what was read.
  bool atTextEnd() const { return m_pos == m_text.size(); }

private:
  // Past the space before the next value; false at the end, or where no value may stand.
  bool toValue() {
    if (m_broken || atEnd()) return false;
    if (m_pos > m_first && !adjoins(m_text, m_pos) && m_text[m_pos] != ' ') return breaks();
    while (m_pos < m_text.size() && m_text[m_pos] == ' ') ++m_pos;
    return !atEnd();
  }

  // The end of the text, or within a list its ")"; a list that the text ends inside is broken.
  bool atEnd() {
    if (m_pos >= m_text.size()) {
      if (m_inList) m_broken = true;
      return true;
    }
    return m_inList && m_text[m_pos] == ')';
  }

  bool breaks() {
    m_broken = true;
    return false;
  }

  std::string_view m_text;
  size_t m_pos = 0;
  size_t m_first = 0;  // where the first value may stand, with no space before it
  bool m_inList = false;
  bool m_broken = false;
};

bool isControlByte(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

bool isAtom(const Item& item, std::string_view name) {
  return item.kind == Kind::Atom && equalsIgnoreCase(item.text, name);
}

bool isNumber(const Item& item) {
  return item.kind == Kind::Atom && !item.text.empty() && consistsOf(item.text, isDigit);
}

// A number of the protocol, such as a sequence number: at most 2^32 - 1.
bool isNumber32(const Item& item) {
  return isNumber(item) && parseImapNumber(item.text).has_value();
}

// An nz-number of RFC 3501, such as a UID or a sequence number: from 1 to 2^32 - 1.
bool isNzNumber32(const Item& item) {
  return isNumber(item) && parseImapNzNumber(item.text).has_value();
}

// A date-time of RFC 3501: "dd-Mon-yyyy hh:mm:ss +zzzz", the day maybe of one digit after a space. Servers
// that drop the space before a day of one digit are taken too.
bool isDateTime(const Item& item) {
  if (item.kind != Kind::Quoted || item.text.size() < 2) return false;
  std::string_view text = item.text.substr(1, item.text.size() - 2);
  if (text.size() == 25) {
    if (!isDigit(text[0])) return false;
  } else if (text.size() == 26) {
    if (!(text[0] == ' ' || isDigit(text[0])) || !isDigit(text[1])) return false;
    text.remove_prefix(1);
  } else {
    return false;
  }
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string_view month = text.substr(2, 3);
  bool known = false;
  for (size_t i = 0; i < kMonths.size(); i += 3)
    known = known || equalsIgnoreCase(month, kMonths.substr(i, 3));
  // After the day: "-Mon-yyyy hh:mm:ss +zzzz", by the shape of each byte.
  static constexpr std::string_view kShape = "-aaa-dddd dd:dd:dd sdddd";
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i + 1];
    const char want = kShape[i];
    const bool fits = want == 'd'   ? isDigit(c)
                      : want == 'a' ? true
                      : want == 's' ? c == '+' || c == '-'
                                    : c == want;
    if (!fits) return false;
  }
  return known;
}

bool isString(const Item& item) {
  return item.kind == Kind::Quoted || item.kind == Kind::Literal;
}

bool isAString(const Item& item) {
  return item.kind != Kind::List;
}

// A list item may also be NIL: some servers send it for a structure they cannot describe.
enum class Want : uint8_t {
  Number,
  Number32,
  NzNumber32,
  DateTime,
  List,
  ListOnly,  // a list, never NIL: a flag list (RFC 3501, flag-list)
  Quoted,
  QuotedOrNil,
  NString,
  AString
};

struct FetchItem {
  std::string_view name;
  Want want;
  bool sectioned = false;  // a name that begins so, then a section in brackets, then maybe <origin>
};

// The message data items of RFC 3501 section 7.4.2, and those of the extensions a server may send.
constexpr FetchItem kFetchItems[] = {
    {"UID", Want::NzNumber32},
    {"FLAGS", Want::ListOnly},
    {"INTERNALDATE", Want::DateTime},
    {"RFC822.SIZE", Want::Number32},
    {"ENVELOPE", Want::List},
    {"BODYSTRUCTURE", Want::List},
    {"BODY", Want::List},
    {"RFC822", Want::NString},
    {"RFC822.HEADER", Want::NString},
    {"RFC822.TEXT", Want::NString},
    {"BODY[", Want::NString, true},
    {"BINARY[", Want::NString, true},        // RFC 3516
    {"BINARY.SIZE[", Want::Number32, true},  // RFC 3516
    {"MODSEQ", Want::List},                  // RFC 7162
    {"EMAILID", Want::List},                 // RFC 8474
    {"THREADID", Want::List},                // RFC 8474
    {"SAVEDATE", Want::QuotedOrNil},         // RFC 8514
    {"PREVIEW", Want::NString},              // RFC 8970
    {"X-GM-MSGID", Want::Number},
    {"X-GM-THRID", Want::Number},
    {"X-GM-LABELS", Want::List},
    {"X-GUID", Want::NString},
    {"X-MAILBOX", Want::AString},
    {"X-REAL-UID", Want::Number32},
    {"X-SAVEDATE", Want::QuotedOrNil},
    {"ANNOTATION", Want::List},  // RFC 5257
};

bool hasSection(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !equalsIgnoreCase(name.substr(0, prefix.size()), prefix)) return false;
  const size_t close = name.rfind(']');
  if (close == std::string_view::npos || close < prefix.size() - 1) return false;
  const std::string_view origin = name.substr(close + 1);
  if (origin.empty()) return true;
  return origin.size() > 2 && origin.front() == '<' && origin.back() == '>' &&
         consistsOf(origin.substr(1, origin.size() - 2), isDigit);
}

std::optional<Want> fetchItemKind(std::string_view name) {
  for (const FetchItem& item : kFetchItems) {
    if (item.sectioned ? hasSection(name, item.name) : equalsIgnoreCase(name, item.name)) return item.want;
  }
  return std::nullopt;
}

bool gives(Want want, const Item& value) {
  const bool nil = isAtom(value, "NIL");
  switch (want) {
    case Want::Number: return isNumber(value);
    case Want::Number32: return isNumber32(value);
    case Want::NzNumber32: return isNzNumber32(value);
    case Want::DateTime: return isDateTime(value);
    case Want::List: return value.kind == Kind::List || nil;
    case Want::ListOnly: return value.kind == Kind::List;
    case Want::Quoted: return value.kind == Kind::Quoted;
    case Want::QuotedOrNil: return value.kind == Kind::Quoted || nil;
    case Want::NString: return isString(value) || nil;
    case Want::AString: return isAString(value);
  }
  return false;
}

// "(" *(name SP value) ")" after "* n FETCH", and nothing after it. A name that is none of the known items is
// passed over with its value when the response holds no literal, as an extension's item; around a literal it
// is what the rest of a miscounted message looks like.
bool fetchHolds(Values& top, bool literals, std::string* badItem) {
  Values items{std::string_view{}};
  if (!top.enterList(items)) return false;
  Item name;
  Item value;
  while (items.next(name)) {
    // An item's name and section are ASCII: a byte beyond it made a known item unknown, and its value lost.
    if (name.kind != Kind::Atom || !is7bit(name.text)) return false;
    const std::optional<Want> want = fetchItemKind(name.text);
    if ((!want && literals) || !items.next(value)) return false;
    if (want && !gives(*want, value)) {
      // A known item with a value that it cannot have: an atom or quoted string as the server wrote it.
      if (badItem) {
        const bool shown = value.kind == Kind::Atom || value.kind == Kind::Quoted;
        *badItem = std::string{name.text.substr(0, 100)} + " " +
                   (shown                      ? std::string{value.text.substr(0, 100)}
                    : value.kind == Kind::List ? "(a list)"
                                               : "(a literal)");
      }
      return false;
    }
  }
  return top.leaveList(items) && top.atTextEnd();
}

// One character in quotes, which may be a quote or a backslash escaped (RFC 3501, QUOTED-CHAR).
bool isQuotedChar(const Item& item) {
  const std::string_view text = item.text;
  if (item.kind != Kind::Quoted) return false;
  if (text.size() == 3) return text[1] != '\\' && text[1] != '"';
  return text.size() == 4 && text[1] == '\\' && (text[2] == '\\' || text[2] == '"');
}

// "(" flags ")" SP delimiter SP mailbox, and the extended data of RFC 5258 when there is any.
bool listHolds(Values& top) {
  Item flags;
  Item delimiter;
  Item mailbox;
  if (!top.next(flags) || flags.kind != Kind::List) return false;
  if (!top.next(delimiter) || !(isQuotedChar(delimiter) || isAtom(delimiter, "NIL"))) return false;
  if (!top.next(mailbox) || !isAString(mailbox)) return false;
  Item extended;
  if (top.next(extended) && extended.kind != Kind::List) return false;
  return top.endsHere();
}

// mailbox SP "(" *(name SP number) ")".
bool statusHolds(Values& top) {
  Item mailbox;
  Item list;
  if (!top.next(mailbox) || !isAString(mailbox) || !top.next(list) || list.kind != Kind::List) return false;
  if (!top.endsHere()) return false;
  Values items{list.text};
  Item name;
  Item number;
  while (items.next(name)) {
    if (name.kind != Kind::Atom || !is7bit(name.text) || !items.next(number) || !isNumber(number))
      return false;
  }
  return !items.broken();
}

// The numbers of SEARCH and SORT, each from 1 to 2^32 - 1, and after the last of them at most one list, the
// highest mod-sequence (RFC 7162 search-sort-mod-seq: "SEARCH" [1*(SP nz-number) SP search-sort-mod-seq]).
bool numbersHold(Values& top) {
  Item item;
  bool numbers = false;
  while (top.next(item)) {
    if (item.kind == Kind::List) {
      Values inside{item.text};
      Item ignored;
      while (inside.next(ignored)) {
      }
      if (!numbers || inside.broken()) return false;
      return !top.next(item) && !top.broken();
    }
    if (!isNzNumber32(item)) return false;
    numbers = true;
  }
  return !top.broken();
}

// Capability names, each an atom (RFC 3501, capability-data).
bool atomsHold(Values& top) {
  Item item;
  while (top.next(item)) {
    if (item.kind != Kind::Atom) return false;
  }
  return !top.broken();
}

// The values of any response, each list and quoted string closed.
bool valuesHold(Values& top) {
  Item ignored;
  while (top.next(ignored)) {
  }
  return !top.broken();
}

// The responses whose text is for people (RFC 3501 section 7.1): after the code in brackets, anything.
bool isStatus(const Item& word) {
  for (const std::string_view name : {"OK", "NO", "BAD", "BYE", "PREAUTH"}) {
    if (isAtom(word, name)) return true;
  }
  return false;
}

// An ATOM-CHAR of RFC 3501: a 7-bit byte that is no control, space or atom-special.
bool isAtomChar(char c) {
  static constexpr ByteSet kSpecials{"(){%*\"\\]"};
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F && !kSpecials.contains(c);
}

// The text of a status response, tagged or untagged, after its word (RFC 3501 resp-text): a space, then the
// text; a text that begins with "[" begins with a response code, "[" atom [SP 1*<any byte but "]" and line
// ends>] "]". A code that is not so is one that its reader would miss, as a UIDNEXT with a TAB where its "]"
// should be, or a NUL in place of the space before the "[", hid the next UID. A line that ends after the
// word, and a text that begins with anything else, a TAB among it, are read as they are.
bool statusCodeHolds(std::string_view response) {
  size_t i = response.find(' ');
  if (i == std::string_view::npos || response.starts_with('+')) return true;
  while (i < response.size() && response[i] == ' ') ++i;
  size_t end = i;
  while (end < response.size() && isAtomChar(response[end]) && response[end] != '[') ++end;
  if (!isStatus(Item{Kind::Atom, response.substr(i, end - i)})) return true;
  if (end == response.size()) return true;
  // Any other byte in place of the space, a bracket too, hides the text and its code from the reader.
  if (response[end] != ' ') return false;
  i = end;
  while (i < response.size() && response[i] == ' ') ++i;
  if (i == response.size() || response[i] != '[') return true;
  size_t word = ++i;
  while (i < response.size() && isAtomChar(response[i]) && response[i] != '[') ++i;
  if (i == word || i == response.size()) return false;
  if (response[i] == ']') return true;
  if (response[i] != ' ') return false;
  word = ++i;
  while (i < response.size() && response[i] != ']' && response[i] != '\r' && response[i] != '\n') ++i;
  return i > word && i < response.size() && response[i] == ']';
}

}  // namespace

bool imapResponseHolds(std::string_view response, bool literals, std::string* badItem) {
  // An untagged response begins with "* " (RFC 3501): after another byte it would pass for a tagged one.
  if (response.starts_with('*') && !response.starts_with("* ")) return false;
  if (!statusCodeHolds(response)) return false;
  // A completion and a continuation carry text, which only a literal (a string) makes values of.
  if (!literals && !response.starts_with("* ")) return true;
  Values top{response};
  Item first;
  Item second;
  if (!top.next(first)) return !top.broken();
  if (!isAtom(first, "*") || !top.next(second)) return valuesHold(top);
  // The word after "* " names the kind of the response or is a number: a control byte in it stands where a
  // space should (a TAB before FETCH hid a FETCH from its readers), a byte beyond ASCII is in no such word
  // (it hid a SEARCH or a LIST from theirs), and one beginning with a digit is a number or broken.
  if (second.kind == Kind::Atom && (std::ranges::any_of(second.text, isControlByte) || !is7bit(second.text) ||
                                    (!second.text.empty() && isDigit(second.text[0]) && !isNumber(second))))
    return false;
  Item third;
  if (isStatus(second)) return !literals || valuesHold(top);
  if (isAtom(second, "LIST") || isAtom(second, "LSUB")) return listHolds(top);
  if (isAtom(second, "STATUS")) return statusHolds(top);
  if (isAtom(second, "CAPABILITY")) return atomsHold(top);
  if (isAtom(second, "SEARCH") || isAtom(second, "SORT")) return numbersHold(top);
  // A numbered response (RFC 3501 message-data and mailbox-data) has a number before its word: the message
  // number of FETCH and EXPUNGE, the count of EXISTS and RECENT. A word of those after anything else that
  // names no other kind is a numbered response whose number is broken, as a FETCH whose number is 0 is.
  if (!top.next(third)) return !top.broken();
  // After a number stands the word of a numbered response: one byte of it beyond ASCII hides the word.
  if (isNumber(second) && third.kind == Kind::Atom && !is7bit(third.text)) return false;
  const std::optional<std::string_view> numbered =
      third.kind == Kind::Atom ? numberedWord(third.text) : std::nullopt;
  if (numbered && !(second.kind == Kind::Atom && namesOtherKind(second.text))) {
    if (*numbered == "FETCH") return isNzNumber32(second) && fetchHolds(top, literals, badItem);
    if (!isNumber(second)) return false;
  }
  return valuesHold(top);
}

}  // namespace quorvan
