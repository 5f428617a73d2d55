// Single tags: their attributes, their canonical form, and their removal.
#include "core/log_base.h"
#include "core/parse_engine.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"

namespace quorvan {
namespace {

constexpr std::string_view kQuotes = "\"'";

// Keeps `getAttrValue` from matching inside a longer name: in `data-href="x"` the '-' before
// `href` rules that match out.
bool continuesName(char c) {
  return isAlnum(c) || containsChar("-_:.", c);
}

// A value in double quotes is looked for first.
std::string findQuotedValue(std::string_view tag, std::string_view name, bool (*mayPrecede)(char)) {
  for (const char quote : kQuotes) {
    const std::string opening = std::string{name} + '=' + quote;
    for (size_t at = indexOfNoCase(tag, opening); at != std::string_view::npos;
         at = indexOfNoCase(tag, opening, at + 1)) {
      // A match at offset 0 counts as preceded by '<', which `getAttrValue` accepts and
      // `getSpacedAttrValue`, wanting a blank, does not.
      if (!mayPrecede(at == 0 ? '<' : tag[at - 1])) continue;

      // The first accepted match decides, even if its quote never closes: the result is then empty
      // and no later match is tried.
      const auto halves = separateAt(tag.substr(at + opening.size()), {&quote, 1});
      return halves ? std::string{trimmed(halves->before)} : "";
    }
  }
  return {};
}

class TagCleaner {
public:
  // How a tag ended. The numbers appear in the log.
  enum class Ending { NoTag = 1, AfterName, Malformed, AfterValue, TooManyValues, AfterBareAttribute };

  explicit TagCleaner(std::string_view text) : m_in{text} {}

  Ending run() {
    if (!m_in.seekPastSubstring("<")) return Ending::NoTag;

    m_in.skipWhitespace();
    m_out.append("<").append(m_in.captureUntilInSet(whitespaceChars));
    if (closesHere()) return Ending::AfterName;

    const Ending ending = copyAttributes();
    if (ending != Ending::AfterBareAttribute) {
      removeAnyOf(m_out, "\r");
      replaceChar(m_out, '\n', ' ');
    }
    return ending;
  }

  std::string& result() { return m_out; }

private:
  // Counts only attributes with '='; bare ones leave the count as it is.
  static constexpr int kMaxValues = 101;

  Ending copyAttributes() {
    for (int values = 0; values < kMaxValues;) {
      m_in.skipCharsInSet(kQuotes);
      const std::string_view name = m_in.captureUntilInSet(" \t\r\n>=");
      m_in.skipWhitespace();
      // The name is not yet written here, so a malformed attribute is dropped while those before
      // it stay: `<a href="x" b "c">` becomes `<a href="x">`.
      if (m_in.peek() != '=' && m_in.peek() != '>' && !isAlpha(m_in.peek())) return closeMalformed();

      m_out.append(" ").append(name);
      if (closesHere()) return Ending::AfterBareAttribute;
      if (!m_in.consume("=")) continue;

      copyValue();
      if (closesHere()) return Ending::AfterValue;
      ++values;
    }
    return Ending::TooManyValues;
  }

  // HTML inside a script string has backslashes before its quotes.
  void copyValue() {
    m_in.skipWhitespace();
    m_in.consume("\\");

    char quote = m_in.peek();
    std::string value;
    if (containsChar(kQuotes, quote)) {
      m_in.consumeChar();
      value = m_in.captureToNextUnescapedOneOf({&quote, 1});
      // `findQuotedValue` stops at the first matching quote, so an escaped one left inside would
      // cut the value short.
      replaceAllOccurrences(value, "\\\"", "&quot;");
    } else {
      value = m_in.captureUntilInSet(" \t\r\n>");
      // A bare value that holds a double quote is wrapped in single ones: `a"b` becomes `'a"b'`.
      quote = containsChar(value, '"') ? '\'' : '"';
    }

    m_in.skipWhitespace();
    if (containsChar(kQuotes, m_in.peek())) m_in.consumeChar();
    // A backslash left at the end would stand before the quote added next, and `lengthOfTag` would
    // skip that quote as escaped.
    if (value.ends_with('\\')) value.pop_back();
    m_out += std::string{'=', quote} + value + quote;
  }

  // Writes the '>' without consuming it, so callers must stop reading once this returns true.
  bool closesHere() {
    m_in.skipWhitespace();
    if (m_in.peek() != '>') return false;
    m_out += '>';
    return true;
  }

  Ending closeMalformed() {
    trimWhitespace(m_out);
    // `run` cuts the tag name at whitespace alone, so the name in `<br>` can already carry the
    // '>'.
    if (!m_out.ends_with('>')) m_out += '>';
    return Ending::Malformed;
  }

  ParseEngine m_in;
  std::string m_out;
};

// The length of the tag that the text starts with.
size_t lengthOfTag(std::string_view text) {
  // A '>' inside quotes does not end the tag: `<a title="x>y">z` gives 15. A backslash hides the
  // next character, in or out of quotes, and a quote left open takes the rest of the text.
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (quote != 0) {
      if (text[i] == quote) quote = 0;
    } else if (containsChar(kQuotes, text[i])) {
      quote = text[i];
    } else if (text[i] == '>') {
      return i + 1;
    }
  }
  return text.size();
}

}  // namespace

std::string _qvHtmlHelp::getAttrValue(std::string_view tag, std::string_view name) {
  std::string value = findQuotedValue(tag, name, [](char c) { return !continuesName(c); });
  replaceChar(value, '\\', '/');
  return value;
}

std::string _qvHtmlHelp::getSpacedAttrValue(std::string_view tag, std::string_view name) {
  return findQuotedValue(tag, name, isWhitespace);
}

std::string _qvHtmlHelp::cleanHtmlTag(std::string_view text, LogBase* log) {
  TagCleaner cleaner{text};
  const TagCleaner::Ending ending = cleaner.run();
  if (log) {
    log->logData("cleaning_tag", text);
    // The key ends in the number of the ending: `<img src=a.png>` closes after a value and is
    // logged under `clean_tag_4`.
    log->logData("clean_tag_" + std::to_string(static_cast<int>(ending)), cleaner.result());
  }
  return std::move(cleaner.result());
}

std::string _qvHtmlHelp::stripHtmlTags(std::string_view html) {
  std::string text;
  while (!html.empty()) {
    const std::string_view plain = getBefore(html, "<");
    text += plain;
    html.remove_prefix(plain.size());
    // Takes at least the '<', so the loop always advances. Nothing replaces the tag: `a<br>b`
    // gives `ab`.
    html.remove_prefix(lengthOfTag(html));
  }
  return text;
}

}  // namespace quorvan
