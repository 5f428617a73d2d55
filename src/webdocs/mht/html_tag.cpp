/*
 * Reads one HTML start tag into a name and a list of attributes, lets them be changed, and writes
 * the tag back. `findTagEnd` gives the '>' that closes a tag, the text from '<' through that '>'
 * goes to `HtmlTag::parse`, and `render` makes text of the edited result. Values keep their
 * entities all the way through; `attributeUrl` decodes one only where it is needed as a URL.
 */
#include "webdocs/mht/html_tag.h"

#include "core/ascii.h"
#include "core/html_entities.h"
#include "core/string_ops.h"
#include "core/utf8.h"

namespace quorvan {
namespace {

constexpr bool endsName(char c) {
  return isWhitespace(c) || c == '>' || c == '/' || c == '=';
}

// Only the double quote is escaped, because `render` puts every value in double quotes. An '&'
// must stay as it is: the value still holds its entities, and escaping would turn "&amp;" into
// "&amp;amp;".
std::string escapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

size_t findTagEnd(std::string_view html, size_t start) {
  char quote = 0;
  for (size_t i = start; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      // A quote opens a value only after '='; elsewhere it is a stray character.
      size_t before = i;
      while (before > start && isWhitespace(html[before - 1])) --before;
      if (before > start && html[before - 1] == '=') quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  // Reached when a quote is never closed, as in `<a href="x>text`: the scan ran to the end inside
  // the quote, so the first '>' after `start` is taken instead of losing the tag.
  return html.find('>', start);
}

std::optional<HtmlTag> HtmlTag::parse(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '<' || raw.back() != '>') return std::nullopt;
  std::string_view rest = raw.substr(1, raw.size() - 2);

  HtmlTag tag;
  size_t i = 0;
  while (i < rest.size() && !isWhitespace(rest[i]) && rest[i] != '/' && rest[i] != '>') ++i;
  // An end tag such as `</a>` stops here, since its '/' leaves the name empty; so does "<>".
  if (i == 0) return std::nullopt;
  tag.name = toLowerAscii(rest.substr(0, i));

  while (i < rest.size()) {
    while (i < rest.size() &&
           (isWhitespace(rest[i]) || rest[i] == '/' || rest[i] == '"' || rest[i] == '\'')) {
      if (rest[i] == '/') tag.selfClosing = true;
      ++i;
    }
    if (i >= rest.size()) break;
    // Another attribute follows, so a slash seen before it did not close the tag: only one after
    // the last attribute counts.
    tag.selfClosing = false;
    const size_t nameStart = i;
    while (i < rest.size() && !endsName(rest[i])) ++i;
    // Without this step the loop would stay on the '=' for ever.
    if (i == nameStart) ++i;  // a lone '=' without a name
    Attribute attribute{std::string{rest.substr(nameStart, i - nameStart)}, {}, false};
    // Looks past blanks for an '=', so that `href = "x"` is one attribute. Without an '=', `i`
    // stays at the end of the name and the next round starts there.
    size_t look = i;
    while (look < rest.size() && isWhitespace(rest[look])) ++look;
    if (look < rest.size() && rest[look] == '=') {
      i = look + 1;
      while (i < rest.size() && isWhitespace(rest[i])) ++i;
      attribute.hasValue = true;
      if (i < rest.size() && (rest[i] == '"' || rest[i] == '\'')) {
        const char quote = rest[i];
        const size_t close = rest.find(quote, i + 1);
        const size_t end = close == std::string_view::npos ? rest.size() : close;
        attribute.value = rest.substr(i + 1, end - i - 1);
        i = close == std::string_view::npos ? rest.size() : close + 1;
      } else {
        // A bare value ends at a blank only, so the slashes of `href=/a/b/` belong to it, the last
        // one before '>' too.
        const size_t valueStart = i;
        while (i < rest.size() && !isWhitespace(rest[i])) ++i;
        attribute.value = rest.substr(valueStart, i - valueStart);
      }
    }
    if (!attribute.name.empty() && attribute.name != "=") tag.attributes.push_back(std::move(attribute));
  }
  return tag;
}

std::string HtmlTag::render() const {
  std::string out = "<" + name;
  for (const Attribute& attribute : attributes) {
    out += ' ';
    out += attribute.name;
    if (attribute.hasValue) out += "=\"" + escapeValue(attribute.value) + '"';
  }
  if (selfClosing) out += " /";
  out += '>';
  return out;
}

// The first of duplicate attributes is the one found. The pointer leads into `attributes` and may
// dangle once an attribute is added or removed.
const HtmlTag::Attribute* HtmlTag::find(std::string_view attribute) const {
  for (const Attribute& candidate : attributes)
    if (equalsIgnoreCase(candidate.name, attribute)) return &candidate;
  return nullptr;
}

std::string HtmlTag::get(std::string_view attribute) const {
  const Attribute* found = find(attribute);
  return found ? std::string{trimmed(found->value)} : std::string{};
}

// Changes the first match in its place, with its name as spelled, and leaves later duplicates;
// `remove` drops them all. The value is stored as given, so its '&' must already be written as the
// HTML needs it.
void HtmlTag::set(std::string_view attribute, std::string_view value) {
  for (Attribute& candidate : attributes) {
    if (!equalsIgnoreCase(candidate.name, attribute)) continue;
    candidate.value = value;
    candidate.hasValue = true;
    return;
  }
  attributes.push_back({std::string{attribute}, std::string{value}, true});
}

bool HtmlTag::remove(std::string_view attribute) {
  return std::erase_if(attributes, [&](const Attribute& a) { return equalsIgnoreCase(a.name, attribute); }) >
         0;
}

bool HtmlTag::removeEventHandlers() {
  return std::erase_if(attributes, [](const Attribute& a) {
           // The length test keeps an attribute named just "on".
           return a.name.size() > 2 && beginsWithIgnoreCase(a.name, "on");
         }) > 0;
}

// "&#38;" and "&#x26;" stand for their character as "&amp;" does, and a reference by name for its own. A
// reference that names no character is left as it stands.
std::string attributeUrl(std::string_view value) {
  const std::string_view text = trimmed(value);
  std::string url;
  url.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    url.append(text, pos, amp - pos);
    pos = amp + 1;
    const std::string_view rest = text.substr(pos);
    // Each reference is decoded once: "&amp;amp;" gives "&amp;", as the scan goes on after the
    // first ';'.
    if (rest.starts_with("amp;")) {
      url += '&';
      pos += 4;
      continue;
    }
    if (!rest.starts_with('#')) {
      // A reference by name, as a browser reads it in an attribute ("&euro;"; "&copy=" is text).
      if (const auto named = readAttributeReference(text.substr(amp))) {
        appendUtf8CodePoint(url, named->character);
        // The length counts from the '&', hence `amp` and not `pos`, which is already one past it.
        pos = amp + named->length;
      } else {
        url += '&';
      }
      continue;
    }
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    size_t at = hex ? 2 : 1;
    uint32_t codePoint = 0;
    size_t digits = 0;
    for (; at < rest.size(); ++at, ++digits) {
      const char c = rest[at];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      codePoint = codePoint * (hex ? 16 : 10) + digit;
      // Stopping here keeps a long run of digits from overflowing: the value before each step is
      // at most 0x10FFFF, and 16 times that still fits in 32 bits.
      if (codePoint > 0x10FFFF) break;
    }
    // The ';' is required, so "&#38" stays text. Surrogates are refused because UTF-8 cannot
    // encode them.
    const bool named = digits > 0 && at < rest.size() && rest[at] == ';' && codePoint <= 0x10FFFF &&
                       (codePoint < 0xD800 || codePoint > 0xDFFF);
    if (!named) {
      url += '&';
      continue;
    }
    appendUtf8CodePoint(url, static_cast<char32_t>(codePoint));
    // `at` is the place of the ';' counted from after the '&'. For "&#x26;" the digits give 2 * 16
    // + 6 = 38, which is '&', `at` is 4, and `pos` moves on by 5.
    pos += at + 1;
  }
  url.append(text, pos, std::string_view::npos);
  return url;
}

}  // namespace quorvan
