/*
 * Escapes and unescapes XML text, and appends tags, elements and CDATA sections to a string.
 * Escaping comes in two kinds. appendEscaped replaces each character of a given set, so an
 * existing "&amp;" becomes "&amp;amp;"; encodeXmlSpecial edits in place and keeps what looks like
 * a reference. The line-oriented writers use the first kind for attribute values, and
 * appendXmlElement uses the second for values and content.
 */
#include "core/xml_text.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/string_ops.h"
#include "core/text_rewriter.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;

struct Entity {
  char character;
  std::string_view reference;
};

constexpr Entity predefinedEntities[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"},
};

// Each character in these sets must have an entry in predefinedEntities, because referenceFor
// relies on finding one.
constexpr ByteSet markupCharacters{"&<>"};
constexpr ByteSet markupAndQuote{"&<>\""};
constexpr ByteSet predefinedCharacters{"&<>\"'"};

// The references that encodeXmlSpecial takes for intended, sorted for the search.
constexpr std::string_view keptEntityNames[] = {
    "AElig",  "Aacute", "Acirc",  "Aelig",  "Agrave", "Aring",  "Atilde", "Auml",   "Ccedil", "Cedil",
    "Cent",   "Copy",   "Curren", "ETH",    "Eacute", "Ecirc",  "Egrave", "Eth",    "Euml",   "Iacute",
    "Icirc",  "Iexcl",  "Igrave", "Iquest", "Iuml",   "OElig",  "Oacute", "Ocirc",  "Oelig",  "Ograve",
    "Ordf",   "Ordm",   "Oslash", "Otilde", "Ouml",   "THORN",  "Thorn",  "Uacute", "Ucirc",  "Ugrave",
    "Uml",    "Utilde", "Uuml",   "Yacute", "Yen",    "Yuml",   "aElig",  "aacute", "acirc",  "acute",
    "aelig",  "agrave", "amp",    "apos",   "aring",  "atilde", "auml",   "brkbar", "bull",   "ccedil",
    "cedil",  "cent",   "copy",   "curren", "deg",    "divide", "eTH",    "eacute", "ecirc",  "egrave",
    "eth",    "euml",   "frac12", "frac14", "frac34", "gt",     "hibar",  "iacute", "icirc",  "iexcl",
    "igrave", "iquest", "iuml",   "lt",     "micro",  "middot", "nbsp",   "not",    "ntilde", "oElig",
    "oacute", "ocirc",  "oelig",  "ograve", "ordf",   "ordm",   "oslash", "otilde", "ouml",   "para",
    "plusmn", "pound",  "quot",   "raquo",  "reg",    "sect",   "shy",    "sup1",   "sup2",   "sup3",
    "szlig",  "tHORN",  "thorn",  "uacute", "ucirc",  "ugrave", "uml",    "utilde", "uuml",   "yacute",
    "yen",    "yuml",
};
// The binary search needs byte order, in which capitals come before small letters.
static_assert(std::is_sorted(std::begin(keptEntityNames), std::end(keptEntityNames)));
constexpr size_t longestKeptName = 6;

// The result of the search is dereferenced unchecked, so `character` must be one of the five in
// the table.
std::string_view referenceFor(char character) {
  return std::ranges::find(predefinedEntities, character, &Entity::character)->reference;
}

// Copies the run up to the next character of the set, then its reference, and goes on after it:
// "a<b" gives "a", "&lt;" and "b".
void appendEscaped(std::string& out, std::string_view text, const ByteSet& escaped) {
  for (;;) {
    const std::string_view plain = leadingRun(text, [&](char c) { return !escaped.contains(c); });
    out += plain;
    if (plain.size() == text.size()) return;
    out += referenceFor(text[plain.size()]);
    text.remove_prefix(plain.size() + 1);
  }
}

// A '#' is enough for a numeric reference, whatever follows it. A name counts only if listed and
// closed by a semicolon, which is looked for in the first seven bytes: "&nbsp;" is kept, while the
// '&' of "a & b;" is not.
bool continuesAsReference(std::string_view afterAmpersand) {
  if (afterAmpersand.starts_with('#')) return true;
  const size_t semicolon = afterAmpersand.substr(0, longestKeptName + 1).find(';');
  return semicolon != npos &&
         std::ranges::binary_search(keptEntityNames, afterAmpersand.substr(0, semicolon));
}

// Makes a single pass, so a decoded '&' never forms a new reference with what follows: "&amp;lt;"
// becomes "&lt;", not "<". A `start` past the end finds nothing.
size_t decodeEntities(std::string& text, size_t start, const ByteSet& decoded) {
  TextRewriter rewriter{text};
  for (size_t at = text.find('&', start); at != npos; at = text.find('&', at + 1)) {
    const std::string_view rest = std::string_view{text}.substr(at);
    for (const Entity& entity : predefinedEntities) {
      if (!decoded.contains(entity.character) || !rest.starts_with(entity.reference)) continue;
      // The replacement is a view of the character in the constant table, so it outlives the
      // rewriter.
      rewriter.replace(at, entity.reference.size(), {&entity.character, 1});
    }
  }
  return rewriter.finish();
}

void appendKeepingReferences(std::string& out, std::string_view text, bool isAttribute) {
  // encodeXmlSpecial edits its argument, so it works on a copy.
  std::string escaped{text};
  encodeXmlSpecial(escaped);
  // encodeXmlSpecial leaves quotes alone, but a plain one would end the attribute value.
  if (isAttribute) replaceAllOccurrences(escaped, "\"", referenceFor('"'));
  out += escaped;
}

// Escapes only the values; the tag and the attribute names are written as given. No line feed
// follows, so that appendXmlElementLine can put content right after the tag.
void appendTagWithAttributes(std::string& out, std::string_view tag, std::span<const StringPair> attributes) {
  out.append("<").append(tag);
  for (const auto& [name, value] : attributes) {
    out.append(" ").append(name).append("=\"");
    appendXmlEscaped(out, value);
    out += '"';
  }
  out += '>';
}

}  // namespace

bool hasXmlSpecialChars(std::string_view text) {
  return !consistsOf(text, [](char c) { return !markupCharacters.contains(c); });
}

void appendXmlSpecialEscaped(std::string& out, std::string_view text) {
  appendEscaped(out, text, markupCharacters);
}

void appendXmlEscapedWithQuot(std::string& out, std::string_view text) {
  appendEscaped(out, text, markupAndQuote);
}

void appendXmlEscaped(std::string& out, std::string_view text) {
  appendEscaped(out, text, predefinedCharacters);
}

// A second run changes nothing, since the references it writes are among those it keeps. "a&b &lt;
// <" becomes "a&amp;b &lt; &lt;" with two replacements.
size_t encodeXmlSpecial(std::string& text) {
  // The loop reads the text through this view, so nothing but the rewriter may touch the text
  // before finish().
  const std::string_view original = text;
  TextRewriter rewriter{text};
  for (size_t at = 0; at < original.size(); ++at) {
    const char c = original[at];
    if (!markupCharacters.contains(c) || (c == '&' && continuesAsReference(original.substr(at + 1))))
      continue;
    rewriter.replace(at, 1, referenceFor(c));
  }
  return rewriter.finish();
}

size_t decodeXmlSpecial(std::string& text) {
  return decodeEntities(text, 0, markupCharacters);
}

size_t decodeXmlEntitiesFrom(std::string& text, size_t start) {
  return decodeEntities(text, start, predefinedCharacters);
}

void appendCdata(std::string& out, std::string_view text) {
  out += "<![CDATA[";
  while (const auto halves = separateAt(text, "]]>")) {
    // Ends the section between "]]" and '>', so that neither part holds the terminator: "a]]>b"
    // becomes "<![CDATA[a]]]]><![CDATA[>b]]>".
    out.append(halves->before).append("]]]]><![CDATA[>");
    text = halves->after;
  }
  out.append(text).append("]]>");
}

void appendXmlContent(std::string& out, std::string_view text) {
  if (containsAnyOf(text, "\t\n")) return appendCdata(out, text);
  appendXmlEscaped(out, text);
}

void appendXmlStartTag(std::string& out, std::string_view tag, std::span<const StringPair> attributes) {
  appendTagWithAttributes(out, tag, attributes);
  out += '\n';
}

void appendXmlEndTag(std::string& out, std::string_view tag) {
  out.append("</").append(tag).append(">\n");
}

void appendXmlElementLine(std::string& out, std::string_view tag, std::span<const StringPair> attributes,
                          std::string_view content) {
  // appendXmlStartTag would add a line feed that a reader takes for part of the content.
  appendTagWithAttributes(out, tag, attributes);
  appendXmlContent(out, content);
  appendXmlEndTag(out, tag);
}

void appendXmlElement(std::string& out, std::string_view tag, std::string_view content,
                      std::span<const StringPair> attributes) {
  out.append("<").append(tag);
  for (const auto& [name, value] : attributes) {
    out.append(" ").append(name).append("=\"");
    appendKeepingReferences(out, value, true);
    out += '"';
  }
  if (content.empty()) {
    out += " />";
    return;
  }

  out += '>';
  appendKeepingReferences(out, content, false);
  out.append("</").append(tag).append(">");
}

void keepXmlNameChars(std::string& name) {
  static constexpr ByteSet nameCharacters = ByteSet::alnumAnd("!-.:_");
  // Bytes beyond ASCII stay, which keeps multi-byte UTF-8 characters whole. A name of nothing but
  // unfit bytes ends up empty.
  std::erase_if(name, [](char c) { return isAscii(c) && !nameCharacters.contains(c); });
}

}  // namespace quorvan
