// Reading the declarations of a DTD.

#include "docmodel/xml/xml_dtd.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/utf8.h"
#include "docmodel/text_scanner.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

namespace {

constexpr ByteSet nameEnd{" \t\r\n>"};
constexpr ByteSet documentNameEnd{" \t\r\n>["};
constexpr ByteSet subsetItemStart{"<]"};
constexpr ByteSet declarationEnd{"\"'>"};
constexpr ByteSet doctypeHeadEnd{"\"'>["};

constexpr std::string_view tokenizedTypes[] = {"ID",       "IDREF",   "IDREFS",  "ENTITY",
                                               "ENTITIES", "NMTOKEN", "NMTOKENS"};

std::string_view scanName(TextScanner& in) {
  in.skipWhitespace();
  return in.takeUntil(nameEnd);
}

// The text between a pair of either kind of quotes, if one comes next.
std::optional<std::string_view> scanLiteral(TextScanner& in) {
  in.skipWhitespace();
  const char quote = in.peek();
  if (!in.skip('"') && !in.skip('\'')) return std::nullopt;

  const std::string_view literal = in.takeUntil(quote);
  if (!in.skip(quote)) return std::nullopt;
  return literal;
}

// `stops` includes the quotes.
void skipOutsideLiteralsTo(TextScanner& in, const ByteSet& stops) {
  do {
    in.takeUntil(stops);
  } while (scanLiteral(in));
}

void skipDeclaration(TextScanner& in) {
  skipOutsideLiteralsTo(in, declarationEnd);
  in.skip('>');
}

// Empty for an enumeration.
std::string_view scanAttributeType(TextScanner& in) {
  in.skipWhitespace();
  if (in.peek() != '(' && !in.skip("NOTATION")) return scanName(in);

  in.skipPast(")");
  return {};
}

std::optional<std::string_view> scanDefault(TextScanner& in) {
  if (const auto literal = scanLiteral(in)) return literal;
  return scanName(in) == "#FIXED" ? scanLiteral(in) : std::nullopt;
}

void logExternalEntity(TextScanner& in, LogBase& log) {
  LogContextExitor context{log, "externalEntity"};
  const std::string_view type = scanName(in);
  const auto first = scanLiteral(in);
  const auto second = scanLiteral(in);
  in.skipWhitespace();
  const bool parsed = in.peek() == '>';
  if (!first || (parsed && !second)) return;

  LogContextExitor kind{log, !second ? "privateNonParsed" : parsed ? "publicParsed" : "publicNonParsed"};
  log.logData("entityType", type);
  if (second) log.logData("entityPublicId", *first);
  log.logData("entityUri", second.value_or(*first));
}

// The replacement text of an internal entity (XML 1.0 section 4.5): its literal with line ends as LF and
// character references resolved, one to CR included, as a reader takes the text in. Entity references are
// bypassed and stay.
std::string replacementText(std::string_view literal) {
  std::string text;
  text.reserve(literal.size());
  for (size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '\r') {
      text += '\n';
      if (i + 1 < literal.size() && literal[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '&' && literal.substr(i).starts_with("&#")) {
      const size_t semicolon = literal.find(';', i);
      if (semicolon != std::string_view::npos) {
        if (const auto character = resolveXmlReference(literal.substr(i, semicolon + 1 - i))) {
          appendUtf8CodePoint(text, *character == '\r' ? U'\n' : *character);
          i = semicolon;
          continue;
        }
      }
    }
    text += c;
  }
  return text;
}

}  // namespace

std::optional<std::string_view> _qvXmlDtd::loadDtd(std::string_view text, LogBase& log) {
  LogContextExitor context{log, "loadDtd"};
  TextScanner in{text};
  if (!in.skipPast("<!DOCTYPE")) return log.fail("Did not find <!DOCTYPE");

  in.skipWhitespace();
  in.takeUntil(documentNameEnd);
  skipOutsideLiteralsTo(in, doctypeHeadEnd);

  if (in.skip('>')) return in.rest();
  if (!in.skip('[')) return log.fail("Unclosed DOCTYPE");
  if (!parseSubset(in, log)) return std::nullopt;
  return in.rest();
}

bool _qvXmlDtd::parseSubset(TextScanner& in, LogBase& log) {
  for (in.takeUntil(subsetItemStart); !in.atEnd(); in.takeUntil(subsetItemStart)) {
    if (in.skip(']')) {
      in.skipWhitespace();
      if (in.skip('>')) return true;
    } else if (in.rest().starts_with("<!-")) {
      if (!in.skipPast("-->")) return log.fail("Unterminated comment");
    } else if (in.skip("<!ATTLIST")) {
      parseAttlist(in);
    } else if (in.skip("<!ENTITY")) {
      parseEntity(in, log);
    } else if (in.skip("<!ELEMENT") || in.skip("<!NOTATION")) {
      skipDeclaration(in);
    } else {
      in.skip('<');
    }
  }
  return log.fail("No closing ']>'");
}

void _qvXmlDtd::parseAttlist(TextScanner& in) {
  ElementAttributes& element = m_elements[std::string{scanName(in)}];

  for (std::string_view name = scanName(in); !name.empty(); name = scanName(in)) {
    const std::string_view type = scanAttributeType(in);
    const auto defaultValue = scanDefault(in);

    const bool isFirst = element.types.try_emplace(std::string{name}, type).second;
    if (isFirst && defaultValue) element.defaults.push_back({std::string{name}, std::string{*defaultValue}});
  }
  in.skip('>');
}

void _qvXmlDtd::parseEntity(TextScanner& in, LogBase& log) {
  const std::string_view name = scanName(in);

  if (const auto replacement = scanLiteral(in)) {
    if (!m_entities.contains(name)) m_entities.emplace(std::string{name}, replacementText(*replacement));
  } else {
    logExternalEntity(in, log);
  }
  skipDeclaration(in);
}

std::optional<std::string_view> _qvXmlDtd::getAttrType(std::string_view element,
                                                       std::string_view attribute) const {
  const auto declared = m_elements.find(element);
  if (declared == m_elements.end()) return std::nullopt;

  const auto type = declared->second.types.find(attribute);
  if (type == declared->second.types.end() || std::ranges::count(tokenizedTypes, type->second) == 0)
    return std::nullopt;
  return type->second;
}

}  // namespace quorvan
