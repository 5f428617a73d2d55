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
constexpr int maxParameterDepth = 64;
// Counted for each reference to a parameter entity, so that empty replacements are not free.
constexpr size_t growthPerParameter = 16;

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

// "(" a list of names or name tokens joined by '|' ")", white space allowed around them (XML 1.0
// section 3.3.1).
bool isTokenList(std::string_view list, bool names) {
  if (!list.starts_with('(') || !list.ends_with(')') || isWhitespaceOnly(list.substr(1, list.size() - 2)))
    return false;
  for (std::string_view token : split(list.substr(1, list.size() - 2), '|')) {
    token = trimmed(token);
    if (names ? !isXmlName(token) : !isXmlNameToken(token)) return false;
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

// XML 1.0 section 2.3, PubidChar.
constexpr ByteSet pubidChars = ByteSet::alnumAnd(" \r\n-'()+,./:=?;!*#@$_%");

// An external identifier (XML 1.0 section 4.2.2): SYSTEM and a literal, or PUBLIC and two, the first of
// PubidChars; for a notation the second of PUBLIC may be left out. Then, for a general entity, NDATA and a
// name; then the '>'.
bool isExternalDeclaration(std::string_view rest, bool notation, bool general) {
  TextScanner in{rest};
  in.skipWhitespace();
  if (in.skip("SYSTEM")) {
    if (!scanSpacedLiteral(in)) return false;
  } else if (in.skip("PUBLIC")) {
    const auto publicId = scanSpacedLiteral(in);
    if (!publicId || !std::ranges::all_of(*publicId, [](char c) { return pubidChars.contains(c); }))
      return false;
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
  if (keyword == "#FIXED") value = scanSpacedLiteral(in);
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

// The replacement text of an internal entity (XML 1.0 section 4.5): its literal with character references
// resolved, and, where the literal is the document's own text, its line ends as LF. Line ends are normalised
// in the input alone (section 2.11): a CR from a reference stays a CR, and so does one that a parameter
// entity's replacement brings into a literal. Entity references are bypassed and stay.
std::string replacementText(std::string_view literal, bool isInput) {
  std::string text;
  text.reserve(literal.size());
  for (size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '\r' && isInput) {
      text += '\n';
      if (i + 1 < literal.size() && literal[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '&' && literal.substr(i).starts_with("&#")) {
      const size_t semicolon = literal.find(';', i);
      if (semicolon != std::string_view::npos) {
        if (const auto character = resolveXmlReference(literal.substr(i, semicolon + 1 - i))) {
          appendUtf8CodePoint(text, *character);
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
  return in.rest();
}

bool _qvXmlDtd::parseSubset(TextScanner& in, LogBase& log) {
  if (!parseDeclarations(in, 0, log)) return false;
  if (!in.skip(']')) return log.fail("No closing ']>'");
  in.skipWhitespace();
  if (!in.skip('>')) return log.fail("No closing ']>'");
  return true;
}

namespace {

// The keyword of a markup declaration, which white space follows (XML 1.0 sections 3.2, 3.3, 4.2 and 4.7).
constexpr std::string_view declarationKeywords[] = {"<!ATTLIST", "<!ENTITY", "<!ELEMENT", "<!NOTATION"};

}  // namespace

// Between its declarations the subset holds white space, comments, processing instructions and references to
// parameter entities, and nothing else (XML 1.0 section 2.8). A reference stands for the declarations of
// the entity's replacement text, which are read in its place; in the internal subset it may not stand inside
// a declaration (the constraint "PEs in Internal Subset"). `depth` is that of the entity being read, 0 for
// the subset itself, which alone ends at its ']'.
bool _qvXmlDtd::parseDeclarations(TextScanner& in, int depth, LogBase& log) {
  while (true) {
    in.skipWhitespace();
    const std::string_view rest = in.rest();
    if (in.atEnd()) return depth > 0 ? true : log.fail("No closing ']>'");
    if (in.peek() == ']')
      return depth > 0 ? log.fail("A parameter entity holds a ']' that ends no section.") : true;
    if (in.peek() == '%') {
      if (!readParameterEntity(in, depth, log)) return false;
      continue;
    }
    if (rest.starts_with("<!--")) {
      if (rest.find("-->", 4) == std::string_view::npos) return log.fail("Unterminated comment");
      if (!scanXmlComment(in, log)) return false;
      continue;
    }
    if (rest.starts_with("<?")) {
      // Its data is no declaration.
      if (!scanXmlProcessingInstruction(in, log)) return false;
      continue;
    }
    if (!rest.starts_with("<!")) return log.fail("The DTD holds text that is no declaration.");
    const auto keyword =
        std::ranges::find_if(declarationKeywords, [&](std::string_view k) { return rest.starts_with(k); });
    if (keyword == std::end(declarationKeywords))
      return log.fail("The DTD holds a declaration of no known kind.");
    TextScanner declaration{rest};
    skipDeclaration(declaration);
    if (refersToParameterEntity(declaration.since(rest)))
      return log.fail(
          "A declaration of the DTD refers to a parameter entity, which the internal subset does not allow.");
    in.take(keyword->size());
    if (in.skipWhitespace().empty())
      return log.fail("A declaration's keyword is not followed by white space.", "declaration", *keyword);
    bool read = false;
    if (*keyword == "<!ATTLIST") {
      read = parseAttlist(in, log);
    } else if (*keyword == "<!ENTITY") {
      read = parseEntity(in, log);
    } else {
      const bool notation = *keyword == "<!NOTATION";
      if (!isXmlName(scanName(in))) return log.fail("A declaration names nothing.");
      const std::string_view body = in.rest();
      skipDeclaration(in);
      const std::string_view spec = in.since(body);
      read = notation ? isExternalDeclaration(spec, true, false)
                      : isContentSpec(spec.substr(0, spec.size() - 1));
      if (!read) log.logError("A declaration is not well-formed.");
    }
    if (!read) return false;
  }
}

// "%name;": the entity must be declared before it, with its text in the subset; an external one is never
// fetched, and a reader that fetches it could be given other entities and defaults than those read here.
bool _qvXmlDtd::readParameterEntity(TextScanner& in, int depth, LogBase& log) {
  in.skip('%');
  const std::string_view name = in.takeUntil(';');
  if (!in.skip(';') || !isXmlName(name))
    return log.fail("The DTD holds a '%' that begins no reference to a parameter entity.");
  const auto entity = m_parameters.find(name);
  if (entity == m_parameters.end())
    return log.fail("The DTD refers to a parameter entity that it does not declare.", "entityName", name);
  if (!entity->second)
    return log.fail("The DTD refers to an external parameter entity, which is not read.", "entityName", name);
  if (std::ranges::find(m_readingParameters, name) != m_readingParameters.end())
    return log.fail("Recursive parameter entity reference.", "entityName", name);
  if (depth == maxParameterDepth)
    return log.fail("Parameter entities are nested too deeply.", "entityName", name);
  if (!allowGrowth(entity->second->size() + growthPerParameter, log)) return false;

  // Declarations read from it may add entities, so the text is read from a copy.
  const std::string text = *entity->second;
  m_readingParameters.emplace_back(name);
  TextScanner inner{text};
  const bool read = parseDeclarations(inner, depth + 1, log);
  m_readingParameters.pop_back();
  if (!read) log.logData("entityName", name);
  return read;
}

bool _qvXmlDtd::parseAttlist(TextScanner& in, LogBase& log) {
  const std::string_view elementName = scanName(in);
  if (!isXmlName(elementName)) return log.fail("A declaration names nothing.");
  ElementAttributes& element = m_elements[std::string{elementName}];

  // Each definition is white space, a name, white space, a type, white space and a default (XML 1.0 section
  // 3.3).
  while (true) {
    const bool spaced = !in.skipWhitespace().empty();
    if (in.skip('>')) return true;
    if (in.atEnd()) return log.fail("An attribute-list declaration is not closed.");
    const std::string_view name = in.takeUntil(nameEnd);
    if (!spaced || in.skipWhitespace().empty())
      return log.fail("An attribute's declaration lacks white space.", "attr", name);
    const std::string_view type = scanAttributeType(in);
    std::optional<std::string_view> defaultValue;
    if (type.empty() || in.skipWhitespace().empty() || !scanDefault(in, defaultValue))
      return log.fail("An attribute's declaration lacks its type or its default.", "attr", name);
    if (!isXmlName(name) || !isAttributeType(type))
      return log.fail("An attribute's declaration is not well-formed.", "attr", name);
    // A default is an attribute value (XML 1.0 section 3.3.2), which holds no '<', whether or not it counts,
    // and refers only to entities declared before it (the constraint "Entity Declared").
    if (defaultValue && defaultValue->find('<') != std::string_view::npos)
      return log.fail("'<' in an attribute value.", "attr", name);
    if (defaultValue && !checkReferences(*defaultValue, log, Context::Attribute)) {
      log.logData("attr", name);
      return false;
    }

    const bool isFirst = element.types.try_emplace(std::string{name}, type).second;
    if (isFirst && defaultValue) element.defaults.push_back({std::string{name}, std::string{*defaultValue}});
  }
}

// Of two declarations of an entity, the first binds (XML 1.0 section 4.2).
bool _qvXmlDtd::parseEntity(TextScanner& in, LogBase& log) {
  const bool parameter = in.skip('%');
  if (parameter && in.skipWhitespace().empty())
    return log.fail("A parameter entity's '%' is not followed by white space.");
  const std::string_view name = scanName(in);
  if (!isXmlName(name)) return log.fail("A declaration names nothing.");

  if (const auto replacement = scanLiteral(in)) {
    if (!hasWellFormedReferences(*replacement))
      return log.fail("An entity's value holds a reference that is not well-formed.", "entityName", name);
    // A '%' in an entity's value could only refer to a parameter entity, which the internal subset does not
    // allow there (XML 1.0 section 4.3.2 and the constraint "PEs in Internal Subset").
    if (replacement->find('%') != std::string_view::npos)
      return log.fail(
          "An entity's value refers to a parameter entity, which the internal subset does not allow.",
          "entityName", name);
    in.skipWhitespace();
    if (in.peek() != '>')
      return log.fail("An entity's declaration holds more than its value.", "entityName", name);
    if (parameter) {
      m_parameters.try_emplace(std::string{name}, replacementText(*replacement, m_readingParameters.empty()));
    } else if (!m_entities.contains(name)) {
      m_entities.emplace(std::string{name}, replacementText(*replacement, m_readingParameters.empty()));
    }
  } else if (!isExternalDeclaration(in.rest(), false, !parameter)) {
    return log.fail("An entity's declaration is not well-formed.", "entityName", name);
  } else if (parameter) {
    m_parameters.try_emplace(std::string{name}, std::nullopt);
  } else {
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
