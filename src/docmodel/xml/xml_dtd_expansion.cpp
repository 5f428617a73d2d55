// What a DTD adds to its document: default attributes, and entities in their canonical form.

#include <algorithm>
#include <unordered_set>

#include "core/log_base.h"
#include "core/utf8.h"
#include "docmodel/text_scanner.h"
#include "docmodel/xml/xml_dtd.h"
#include "docmodel/xml/xml_scan.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

namespace {

using Context = _qvXmlDtd::Context;

constexpr size_t maxGrowthPerDocument = size_t{64} << 20;
constexpr int maxEntityDepth = 64;

// Counted for each use, so that empty replacements are not free.
constexpr size_t growthPerUse = 16;

// Canonical XML 1.0, section 2.3.
struct CanonicalEscape {
  char character;
  std::string_view inText;
  std::string_view inAttribute;
};

constexpr CanonicalEscape canonicalEscapes[] = {
    {'&', "&amp;", "&amp;"}, {'<', "&lt;", "&lt;"}, {'>', "&gt;", ">"},       {'"', "\"", "&quot;"},
    {'\t', "\t", "&#x9;"},   {'\n', "\n", "&#xA;"}, {'\r', "&#xD;", "&#xD;"},
};

void appendCanonical(std::string& out, char c, Context context) {
  const CanonicalEscape* escape = std::ranges::find(canonicalEscapes, c, &CanonicalEscape::character);
  if (escape == std::end(canonicalEscapes)) {
    out += c;
  } else {
    out += context == Context::Text ? escape->inText : escape->inAttribute;
  }
}

}  // namespace

// The state of one reference in the document, with all that it refers to.
struct _qvXmlDtd::Expansion {
  Context context;
  LogBase& log;
  std::string& out;
  std::unordered_set<std::string_view> usedEntities{};
  int depth = 0;
};

namespace {

// White space that an entity puts into an attribute value is a blank there (XML 1.0 section 3.3.3); a
// character reference written in the value itself keeps its character.
void appendReplacement(std::string& out, Context context, bool inEntity, char c) {
  const bool normalised = context == Context::Attribute && inEntity && isWhitespace(c);
  appendCanonical(out, normalised ? ' ' : c, context);
}

}  // namespace

bool _qvXmlDtd::allowGrowth(size_t size, LogBase& log) {
  m_growth += size;
  if (m_growth > maxGrowthPerDocument) return log.fail("The DTD expands the document by too much.");
  return true;
}

bool _qvXmlDtd::getDefaultAttrs(std::string_view element, std::vector<StringPair>& attributes, LogBase& log) {
  const auto declared = m_elements.find(element);
  if (declared == m_elements.end()) return true;

  std::unordered_set<std::string> given;
  for (const auto& [name, value] : attributes) given.insert(name);

  for (const StringPair& attribute : declared->second.defaults) {
    const auto& [name, value] = attribute;
    if (given.contains(name)) continue;
    // Its '"' is written as "&quot;".
    const size_t quotes = static_cast<size_t>(std::ranges::count(value, '"'));
    if (!allowGrowth(name.size() + value.size() + 5 * quotes + growthPerUse, log)) return false;
    attributes.push_back(attribute);
  }
  return true;
}

std::optional<std::string_view> _qvXmlDtd::getDefaultAttr(std::string_view element,
                                                          std::string_view attribute) const {
  const auto declared = m_elements.find(element);
  if (declared == m_elements.end()) return std::nullopt;
  for (const auto& [name, value] : declared->second.defaults) {
    if (name == attribute) return std::string_view{value};
  }
  return std::nullopt;
}

namespace {

constexpr ByteSet attrSpecials{"&\t\n\r\"<"};

// No blank at either end, and none after another (XML 1.0 section 3.3.3, for a type other than CDATA).
void collapseBlanks(std::string& value, size_t from) {
  size_t to = from;
  for (size_t i = from; i < value.size(); ++i) {
    if (value[i] == ' ' && (to == from || value[to - 1] == ' ')) continue;
    value[to++] = value[i];
  }
  if (to > from && value[to - 1] == ' ') --to;
  value.resize(to);
}

}  // namespace

bool _qvXmlDtd::appendAttrValue(std::string_view raw, std::string& out, LogBase& log) {
  for (TextScanner in{raw}; !in.atEnd();) {
    out += in.takeUntil(attrSpecials);
    if (in.atEnd()) break;
    const char c = in.peek();
    if (c == '<') return log.fail("'<' in an attribute value.");
    if (c == '&') {
      const auto next = emitEntityRef(in.rest(), Context::Attribute, out, log);
      if (!next) return false;
      in = TextScanner{*next};
      continue;
    }
    in.take(1);
    if (c == '"') {
      out += "&quot;";
    } else if (c != '\r' || !in.rest().starts_with('\n')) {
      out += ' ';
    }
  }
  return true;
}

bool _qvXmlDtd::appendAttrValue(std::string_view element, std::string_view attribute, std::string_view raw,
                                std::string& out, LogBase& log) {
  const size_t from = out.size();
  if (!appendAttrValue(raw, out, log)) return false;
  if (getAttrType(element, attribute)) collapseBlanks(out, from);
  return true;
}

std::optional<std::string_view> _qvXmlDtd::emitEntityRef(std::string_view text, Context context,
                                                         std::string& out, LogBase& log) {
  TextScanner in{text};
  const size_t before = out.size();
  Expansion expansion{context, log, out};
  if (in.peek() == '&' && !scanEntityRef(in, expansion)) {
    out.resize(before);
    return std::nullopt;
  }
  return in.rest();
}

bool _qvXmlDtd::scanEntityRef(TextScanner& in, Expansion& expansion) {
  const std::string_view start = in.rest();
  in.skip('&');
  const std::string_view name = in.takeUntil(';');
  if (!in.skip(';')) return expansion.log.fail("Non-terminated entity.");

  if (const auto character = resolveXmlReference(in.since(start))) {
    std::string bytes;
    appendUtf8CodePoint(bytes, *character);
    // A character reference gives its character, also where an entity's text holds it: only white space
    // written as itself becomes a blank in an attribute value (XML 1.0 section 3.3.3).
    for (const char c : bytes) appendCanonical(expansion.out, c, expansion.context);
    return true;
  }
  return resolveEntity(name, expansion);
}

bool _qvXmlDtd::resolveEntity(std::string_view name, Expansion& expansion) {
  LogBase& log = expansion.log;
  const auto entity = m_entities.find(name);
  if (entity == m_entities.end()) return log.fail("No entity definition found", "entityName", name);
  if (!expansion.usedEntities.insert(name).second)
    return log.fail("Recursive entity reference.", "entityName", name);
  if (expansion.depth == maxEntityDepth)
    return log.fail("Entities are nested too deeply.", "entityName", name);
  if (expansion.context == Context::Text && expansion.depth == 0 &&
      readEntityText(name, 0) == EntityText::Known && bringsCdataEnd(name, 0))
    return log.fail("An entity brings \"]]>\" into character data.", "entityName", name);

  ++expansion.depth;
  const bool expanded = allowGrowth(growthPerUse, log) && expandEntityText(entity->second, expansion);
  --expansion.depth;
  return expanded;
}

namespace {

// The reference with which the text begins, through its ';', or nothing.
std::string_view leadingReference(std::string_view text) {
  const size_t semicolon = text.find_first_of(";<&\"'", 1);
  if (semicolon == std::string_view::npos || text[semicolon] != ';') return {};
  return text.substr(0, semicolon + 1);
}

bool isPredefinedEntity(std::string_view name) {
  return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

// Reads a replacement text as content, through the scanner of the document's content, and hands `visit` each
// piece of character data and each attribute value, where references stand; it stops when `visit` returns
// false. False when the text is no content.
template <class Visit>
bool visitReferenceTexts(std::string_view text, Visit&& visit) {
  LogNull quiet;
  std::vector<XmlTagAttribute> attributes;
  XmlContentPiece piece;
  for (TextScanner in{text}; !in.atEnd();) {
    if (!scanXmlContent(in, piece, attributes, quiet)) return false;
    if (piece.kind == XmlContentKind::CharData && !visit(piece.text)) return true;
    if (piece.kind != XmlContentKind::StartTag) continue;
    for (const XmlTagAttribute& attribute : attributes) {
      if (!visit(attribute.raw)) return true;
    }
  }
  return true;
}

}  // namespace

bool _qvXmlDtd::checkReferences(std::string_view text, LogBase& log, Context context) {
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::string_view reference = leadingReference(text.substr(at));
    if (reference.empty()) return log.fail("Non-terminated entity.");
    const std::string_view name = reference.substr(1, reference.size() - 2);
    at += reference.size() - 1;
    if (name.starts_with('#')) {
      if (!resolveXmlReference(reference))
        return log.fail("The document refers to an entity whose text is not known.", "entityName", name);
      continue;
    }
    if (isPredefinedEntity(name)) continue;
    const EntityText read = readEntityText(name, 0);
    if (read == EntityText::Unknown)
      return log.fail("The document refers to an entity whose text is not known.", "entityName", name);
    // XML 1.0 section 3.1: no '<' in an attribute value, through an entity either.
    if (context == Context::Attribute && holdsLessThan(name, 0))
      return log.fail("An entity in an attribute value holds '<'.", "entityName", name);
    // XML 1.0 section 4.3.2: the replacement text of an entity used in content is content.
    if (read == EntityText::NotContent)
      return log.fail("An entity's replacement text holds markup that is not well-formed.", "entityName",
                      name);
    // XML 1.0 section 2.4: character data holds no "]]>", that of an entity either.
    if (context == Context::Text && bringsCdataEnd(name, 0))
      return log.fail("An entity brings \"]]>\" into character data.", "entityName", name);
  }
  return true;
}

// For an entity whose text is known, so that its references end.
bool _qvXmlDtd::holdsLessThan(std::string_view name, int depth) {
  if (isPredefinedEntity(name)) return false;
  if (const auto known = m_holdsLessThan.find(name); known != m_holdsLessThan.end()) return known->second;
  const auto entity = m_entities.find(name);
  if (entity == m_entities.end() || depth == maxEntityDepth) return false;

  const std::string_view text = entity->second;
  bool holds = text.find('<') != std::string_view::npos;
  for (size_t at = text.find('&'); !holds && at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::string_view reference = leadingReference(text.substr(at));
    const std::string_view inner = reference.size() > 2 ? reference.substr(1, reference.size() - 2) : "";
    holds = !inner.empty() && !inner.starts_with('#') && holdsLessThan(inner, depth + 1);
  }
  m_holdsLessThan.emplace(std::string{name}, holds);
  return holds;
}

// For an entity whose text is known. One that holds markup is read as the markup it stands for, where its
// character data is checked as the document's own.
bool _qvXmlDtd::bringsCdataEnd(std::string_view name, int depth) {
  if (isPredefinedEntity(name) || holdsLessThan(name, 0)) return false;
  if (const auto known = m_bringsCdataEnd.find(name); known != m_bringsCdataEnd.end()) return known->second;
  const auto entity = m_entities.find(name);
  if (entity == m_entities.end() || depth == maxEntityDepth) return false;

  const std::string_view text = entity->second;
  bool brings = text.find("]]>") != std::string_view::npos;
  for (size_t at = text.find('&'); !brings && at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::string_view reference = leadingReference(text.substr(at));
    const std::string_view inner = reference.size() > 2 ? reference.substr(1, reference.size() - 2) : "";
    brings = !inner.empty() && !inner.starts_with('#') && bringsCdataEnd(inner, depth + 1);
  }
  m_bringsCdataEnd.emplace(std::string{name}, brings);
  return brings;
}

_qvXmlDtd::EntityText _qvXmlDtd::readEntityText(std::string_view name, int depth) {
  if (isPredefinedEntity(name)) return EntityText::Known;
  if (const auto known = m_knownText.find(name); known != m_knownText.end()) return known->second;
  const auto entity = m_entities.find(name);
  if (entity == m_entities.end() || depth == maxEntityDepth) return EntityText::Unknown;

  // A loop reads as not known.
  m_knownText.emplace(std::string{name}, EntityText::Unknown);
  EntityText read = EntityText::Known;
  const auto references = [&](std::string_view text) {
    for (size_t at = text.find('&'); read == EntityText::Known && at != std::string_view::npos;
         at = text.find('&', at + 1)) {
      const std::string_view reference = leadingReference(text.substr(at));
      if (reference.empty()) {
        read = EntityText::Unknown;
        break;
      }
      const std::string_view inner = reference.substr(1, reference.size() - 2);
      if (!inner.starts_with('#')) {
        read = readEntityText(inner, depth + 1);
      } else if (!resolveXmlReference(reference)) {
        read = EntityText::Unknown;
      }
    }
    return read == EntityText::Known;
  };
  if (!visitReferenceTexts(entity->second, references) && read == EntityText::Known)
    read = EntityText::NotContent;
  m_knownText.find(name)->second = read;
  return read;
}

// The bytes that the replacement writes count as they are written, for a character may be written as six
// ("&quot;"): the growth allowed bounds the memory that the expansion takes. Each entity that it refers to
// counts its own.
bool _qvXmlDtd::expandEntityText(std::string_view text, Expansion& expansion) {
  std::string& out = expansion.out;
  size_t counted = out.size();
  const auto count = [&] {
    const size_t written = out.size() - counted;
    counted = out.size();
    return allowGrowth(written, expansion.log);
  };
  for (TextScanner in{text}; !in.atEnd();) {
    if (in.rest().starts_with("&#")) {
      if (!scanEntityRef(in, expansion)) return false;
    } else if (in.peek() == '&') {
      if (!count() || !scanEntityRef(in, expansion)) return false;
      counted = out.size();
    } else if (in.skip('<')) {
      // XML 1.0 section 3.1: no '<' in an attribute value, through an entity either.
      if (expansion.context == Context::Attribute)
        return expansion.log.fail("An entity in an attribute value holds '<'.");
      out += '<';
    } else {
      // A CR here came from a reference, the literal's own line ends being LF: it stays a CR in text.
      appendReplacement(out, expansion.context, expansion.depth > 0, in.take(1).front());
    }
  }
  return count();
}

}  // namespace quorvan
