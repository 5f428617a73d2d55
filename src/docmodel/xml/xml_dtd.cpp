// Reading the declarations of a DTD.

#include "docmodel/xml/xml_dtd.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/split.h"
#include "core/utf8.h"
#include "docmodel/text_scanner.h"
#include "docmodel/xml/xml_scan.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

namespace {

constexpr ByteSet nameEnd{" \t\r\n>"};
constexpr ByteSet documentNameEnd{" \t\r\n>["};
constexpr ByteSet declarationEnd{"\"'>"};
constexpr ByteSet doctypeHeadEnd{"\"'>["};
constexpr ByteSet contentNameEnd{" \t\r\n|,()?*+>"};
constexpr int maxGroupDepth = 64;

constexpr std::string_view tokenizedTypes[] = {"ID",       "IDREF",   "IDREFS",  "ENTITY",
                                               "ENTITIES", "NMTOKEN", "NMTOKENS"};

// Every declared type but CDATA has its value's blanks collapsed (XML 1.0 section 3.3.3): the tokenized
// types, a notation type and an enumeration.
bool isNormalisedType(std::string_view type) {
  return std::ranges::count(tokenizedTypes, type) != 0 || type.starts_with('(') ||
         type.starts_with("NOTATION");
}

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

// Whether a '%' outside the literals of a markup declaration refers to a parameter entity; the one that marks
// the declaration of a parameter entity does not.
bool refersToParameterEntity(std::string_view declaration) {
  TextScanner in{declaration};
  if (in.skip("<!ENTITY")) {
    in.skipWhitespace();
    if (in.rest().size() > 1 && in.peek() == '%' && isWhitespace(in.rest()[1])) in.skip('%');
  }
  char quote = 0;
  for (const char c : in.rest()) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '%') {
      return true;
    }
  }
  return false;
}

// Whether the text is a name token: the characters of a name, at any place (XML 1.0 section 2.3).
bool isNameToken(std::string_view token) {
  return !token.empty() && isXmlName("_" + std::string{token});
}

// "(" a list of names or name tokens joined by '|' ")", white space allowed around them (XML 1.0
// section 3.3.1).
bool isTokenList(std::string_view list, bool names) {
  if (!list.starts_with('(') || !list.ends_with(')')) return false;
  for (std::string_view token : split(list.substr(1, list.size() - 2), '|')) {
    token = trimmed(token);
    if (names ? !isXmlName(token) : !isNameToken(token)) return false;
  }
  return true;
}

// CDATA, a tokenized type, a notation type or an enumeration (XML 1.0 section 3.3.1).
bool isAttributeType(std::string_view type) {
  if (type == "CDATA" || std::ranges::count(tokenizedTypes, type) != 0) return true;
  if (type.starts_with("NOTATION")) {
    const std::string_view list = type.substr(8);
    return !list.empty() && isWhitespace(list.front()) && isTokenList(trimmed(list), true);
  }
  return isTokenList(type, false);
}

// A content particle of an element's declaration (XML 1.0 section 3.2.1): a name or a group, and its '?',
// '*' or '+'. In the group, one kind of separator.
bool scanContentParticle(TextScanner& in, int depth) {
  in.skipWhitespace();
  if (in.skip('(')) {
    if (depth == maxGroupDepth) return false;
    char separator = 0;
    do {
      if (!scanContentParticle(in, depth + 1)) return false;
      in.skipWhitespace();
      const char next = in.peek();
      if (next == ')') break;
      if ((next != '|' && next != ',') || (separator && next != separator)) return false;
      separator = next;
      in.take(1);
    } while (true);
    in.skip(')');
  } else if (!isXmlName(in.takeUntil(contentNameEnd))) {
    return false;
  }
  if (!in.skip('?') && !in.skip('*')) in.skip('+');
  return true;
}

// EMPTY, ANY, mixed content or element content (XML 1.0 section 3.2), up to the declaration's '>'.
bool isContentSpec(std::string_view spec) {
  spec = trimmed(spec);
  if (spec == "EMPTY" || spec == "ANY") return true;
  TextScanner in{spec};
  if (in.skip('(')) {
    in.skipWhitespace();
    if (in.skip("#PCDATA")) {
      // (#PCDATA), (#PCDATA)*, or (#PCDATA | a | b)*.
      bool names = false;
      while (true) {
        in.skipWhitespace();
        if (!in.skip('|')) break;
        in.skipWhitespace();
        if (!isXmlName(in.takeUntil(contentNameEnd))) return false;
        names = true;
      }
      in.skipWhitespace();
      if (!in.skip(')')) return false;
      const bool repeated = in.skip('*');
      return in.atEnd() && (repeated || !names);
    }
    in = TextScanner{spec};
  }
  if (in.peek() != '(' || !scanContentParticle(in, 0)) return false;
  in.skipWhitespace();
  return in.atEnd();
}

// A literal of a declaration, with white space before it.
std::optional<std::string_view> scanSpacedLiteral(TextScanner& in) {
  if (in.skipWhitespace().empty()) return std::nullopt;
  const char quote = in.peek();
  if (!in.skip('"') && !in.skip('\'')) return std::nullopt;
  const std::string_view literal = in.takeUntil(quote);
  if (!in.skip(quote)) return std::nullopt;
  return literal;
}

// An external identifier (XML 1.0 section 4.2.2): SYSTEM and a literal, or PUBLIC and two; for a notation
// the second of PUBLIC may be left out. Then, for a general entity, NDATA and a name; then the '>'.
bool isExternalDeclaration(std::string_view rest, bool notation, bool general) {
  TextScanner in{rest};
  in.skipWhitespace();
  if (in.skip("SYSTEM")) {
    if (!scanSpacedLiteral(in)) return false;
  } else if (in.skip("PUBLIC")) {
    if (!scanSpacedLiteral(in)) return false;
    const TextScanner before = in;
    if (!scanSpacedLiteral(in)) {
      if (!notation) return false;
      in = before;
    }
  } else {
    return false;
  }
  const bool spaced = !in.skipWhitespace().empty();
  if (general && spaced && in.skip("NDATA")) {
    if (in.skipWhitespace().empty() || !isXmlName(in.takeUntil(nameEnd))) return false;
    in.skipWhitespace();
  }
  return in.peek() == '>';
}

// The references of an entity's literal (XML 1.0 section 4.3.2): each '&' begins a character reference to a
// character that XML allows, or a reference to an entity by a name.
bool hasWellFormedReferences(std::string_view literal) {
  for (size_t at = literal.find('&'); at != std::string_view::npos; at = literal.find('&', at + 1)) {
    const size_t semicolon = literal.find(';', at);
    if (semicolon == std::string_view::npos) return false;
    const std::string_view reference = literal.substr(at, semicolon + 1 - at);
    if (reference.starts_with("&#") ? !resolveXmlReference(reference)
                                    : !isXmlName(reference.substr(1, reference.size() - 2)))
      return false;
  }
  return true;
}

// A notation type or an enumeration as written, its values in parentheses included.
std::string_view scanAttributeType(TextScanner& in) {
  in.skipWhitespace();
  const std::string_view start = in.rest();
  if (in.peek() != '(' && !in.skip("NOTATION")) return scanName(in);

  in.skipPast(")");
  return in.since(start);
}

// The default of an attribute's declaration (XML 1.0 section 3.3.2): "#REQUIRED", "#IMPLIED", or a value,
// fixed or not. False for anything else.
bool scanDefault(TextScanner& in, std::optional<std::string_view>& value) {
  value = scanLiteral(in);
  if (value) return true;
  const std::string_view keyword = scanName(in);
  if (keyword == "#FIXED") value = scanLiteral(in);
  return value || keyword == "#REQUIRED" || keyword == "#IMPLIED";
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
  if (!isXmlName(in.takeUntil(documentNameEnd))) return log.fail("The DOCTYPE names no document element.");
  // An external identifier names a subset that may declare entities, defaults and types; a reader that
  // loads it would see another document than the one read here.
  const std::string_view head = in.rest();
  skipOutsideLiteralsTo(in, doctypeHeadEnd);
  if (!isWhitespaceOnly(in.since(head)))
    return log.fail("The document's DTD is outside it, and is not read.");

  if (in.skip('>')) return in.rest();
  if (!in.skip('[')) return log.fail("Unclosed DOCTYPE");
  if (!parseSubset(in, log)) return std::nullopt;
  // A default is an attribute value, with the same rules for its references, whether or not an element
  // takes it.
  for (const auto& [element, declared] : m_elements) {
    for (const auto& [name, value] : declared.defaults) {
      if (!checkReferences(value, log, Context::Attribute)) {
        log.logData("attr", name);
        return std::nullopt;
      }
    }
  }
  return in.rest();
}

// A reference to a parameter entity stands for declarations (XML 1.0 section 2.8), and a reader that expands
// it binds the entities and defaults that they declare first. Those are not read here, so a subset that
// refers to one is refused: the document would otherwise be read with other content than such a reader sees.
// Between its declarations the subset holds white space, comments and processing instructions, and nothing
// else (XML 1.0 section 2.8).
bool _qvXmlDtd::parseSubset(TextScanner& in, LogBase& log) {
  const auto refuseParameterEntity = [&] {
    return log.fail("The DTD refers to a parameter entity, which is not read.");
  };
  while (true) {
    in.skipWhitespace();
    const std::string_view rest = in.rest();
    if (in.atEnd()) break;
    if (in.peek() == '%') return refuseParameterEntity();
    if (in.skip(']')) {
      in.skipWhitespace();
      if (in.skip('>')) return true;
      break;
    }
    if (rest.starts_with("<!--")) {
      if (rest.find("-->", 4) == std::string_view::npos) return log.fail("Unterminated comment");
      if (!scanXmlComment(in, log)) return false;
    } else if (rest.starts_with("<?")) {
      // Its data is no declaration.
      if (!scanXmlProcessingInstruction(in, log)) return false;
    } else if (rest.starts_with("<!")) {
      TextScanner declaration{rest};
      skipDeclaration(declaration);
      if (refersToParameterEntity(declaration.since(rest))) return refuseParameterEntity();
      if (in.skip("<!ATTLIST")) {
        if (!parseAttlist(in, log)) return false;
      } else if (in.skip("<!ENTITY")) {
        if (!parseEntity(in, log)) return false;
      } else if (in.skip("<!ELEMENT") || in.skip("<!NOTATION")) {
        const bool notation = rest.starts_with("<!NOTATION");
        if (!isXmlName(scanName(in))) return log.fail("A declaration names nothing.");
        const std::string_view body = in.rest();
        skipDeclaration(in);
        const std::string_view spec = in.since(body);
        if (notation ? !isExternalDeclaration(spec, true, false)
                     : !isContentSpec(spec.substr(0, spec.size() - 1)))
          return log.fail("A declaration is not well-formed.");
      } else {
        return log.fail("The DTD holds a declaration of no known kind.");
      }
    } else {
      return log.fail("The DTD holds text that is no declaration.");
    }
  }
  return log.fail("No closing ']>'");
}

bool _qvXmlDtd::parseAttlist(TextScanner& in, LogBase& log) {
  const std::string_view elementName = scanName(in);
  if (!isXmlName(elementName)) return log.fail("A declaration names nothing.");
  ElementAttributes& element = m_elements[std::string{elementName}];

  for (std::string_view name = scanName(in); !name.empty(); name = scanName(in)) {
    const std::string_view type = scanAttributeType(in);
    std::optional<std::string_view> defaultValue;
    if (type.empty() || !scanDefault(in, defaultValue))
      return log.fail("An attribute's declaration lacks its type or its default.", "attr", name);
    if (!isXmlName(name) || !isAttributeType(type))
      return log.fail("An attribute's declaration is not well-formed.", "attr", name);
    // A default is an attribute value (XML 1.0 section 3.3.2), which holds no '<', whether or not it counts.
    if (defaultValue && defaultValue->find('<') != std::string_view::npos)
      return log.fail("'<' in an attribute value.", "attr", name);

    const bool isFirst = element.types.try_emplace(std::string{name}, type).second;
    if (isFirst && defaultValue) element.defaults.push_back({std::string{name}, std::string{*defaultValue}});
  }
  in.skip('>');
  return true;
}

// A parameter entity's declaration binds no general entity; without a reference to it, it has no effect.
bool _qvXmlDtd::parseEntity(TextScanner& in, LogBase& log) {
  in.skipWhitespace();
  const bool parameter = in.skip('%');
  const std::string_view name = scanName(in);
  if (!isXmlName(name)) return log.fail("A declaration names nothing.");

  if (const auto replacement = scanLiteral(in)) {
    if (!hasWellFormedReferences(*replacement))
      return log.fail("An entity's value holds a reference that is not well-formed.", "entityName", name);
    // A '%' in an entity's value could only refer to a parameter entity (XML 1.0 section 4.3.2).
    if (replacement->find('%') != std::string_view::npos)
      return log.fail("The DTD refers to a parameter entity, which is not read.", "entityName", name);
    in.skipWhitespace();
    if (in.peek() != '>')
      return log.fail("An entity's declaration holds more than its value.", "entityName", name);
    if (!parameter && !m_entities.contains(name))
      m_entities.emplace(std::string{name}, replacementText(*replacement));
  } else if (!isExternalDeclaration(in.rest(), false, !parameter)) {
    return log.fail("An entity's declaration is not well-formed.", "entityName", name);
  } else if (!parameter) {
    logExternalEntity(in, log);
  }
  skipDeclaration(in);
  return true;
}

std::optional<std::string_view> _qvXmlDtd::getAttrType(std::string_view element,
                                                       std::string_view attribute) const {
  if (m_elements.empty()) return std::nullopt;
  const auto declared = m_elements.find(element);
  if (declared == m_elements.end()) return std::nullopt;

  const auto type = declared->second.types.find(attribute);
  if (type == declared->second.types.end() || !isNormalisedType(type->second)) return std::nullopt;
  return type->second;
}

}  // namespace quorvan
