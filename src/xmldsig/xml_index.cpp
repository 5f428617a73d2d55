/*
 * Reads an XML text in one forward pass into a flat list of elements in document order, linked to
 * one another by index, and answers lookups by id, name, namespace and text content from it.
 * `load` comes first and drives the rest: it resolves prefixes through a stack for each prefix,
 * checks references and collects ids, and the queries then work on what it stored. Elements and
 * most id keys are views of the caller's text, which must therefore outlive the index unchanged.
 * In fragment mode there is no DTD to rely on, so reference checks, DTD defaults and the error for
 * undeclared prefixes are left out.
 */
#include "xmldsig/xml_index.h"

#include <algorithm>
#include <unordered_set>

#include "core/ascii.h"
#include "core/log_base.h"
#include "docmodel/text_scanner.h"
#include "docmodel/xml/xml_dtd.h"
#include "docmodel/xml/xml_scan.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

namespace {

constexpr std::string_view xmlNamespaceUri = "http://www.w3.org/XML/1998/namespace";

// Prefix and case are ignored, so `wsu:Id`, `ID` and `xml:id` all count.
bool isIdAttribute(std::string_view name) {
  const std::string_view local = xmlLocalName(name);
  return equalsIgnoreCase(local, "id") || equalsIgnoreCase(local, "AssertionID");
}

// The value as the canonical form writes it, read back.
bool readCanonicalValue(_qvXmlDtd& dtd, std::string_view element, std::string_view name, std::string_view raw,
                        std::string& out, LogBase& log) {
  // Without references, tabs, line breaks or a declared type there is nothing to normalise, so the
  // raw text already is the value.
  if (raw.find_first_of("&\t\n\r") == std::string_view::npos && !dtd.getAttrType(element, name)) {
    out = raw;
    return true;
  }
  // Normalising first and decoding afterwards keeps a written tab apart from a referenced one: a
  // literal tab becomes a space, while `&#9;` comes back as a tab.
  std::string canonical;
  if (!dtd.appendAttrValue(element, name, raw, canonical, log)) return false;
  out = decodeXmlReferences(canonical);
  return true;
}

// Checks the references of a document's text segments and attribute values, which come in document order,
// through one search for '&' across the text rather than one in each of them.
class ReferenceCheck {
public:
  // `m_next` is the offset of the next '&' not yet dealt with, or npos once none is left; from
  // then on a check is a single comparison. It starts at 0, so the first part makes the first
  // search.
  ReferenceCheck(std::string_view text, _qvXmlDtd& dtd) : m_text{text}, m_dtd{dtd} {}

  // `part` lies within the text, after the parts checked before it.
  bool check(std::string_view part, LogBase& log, _qvXmlDtd::Context context = _qvXmlDtd::Context::Text) {
    return m_next >= static_cast<size_t>(part.data() + part.size() - m_text.data()) ||
           search(part, context, log);
  }

private:
  bool search(std::string_view part, _qvXmlDtd::Context context, LogBase& log) {
    const size_t begin = static_cast<size_t>(part.data() - m_text.data());
    const size_t end = begin + part.size();
    // Skips any '&' that lies before this part, such as one in a comment or a CDATA section, which
    // is no reference.
    if (m_next < begin) m_next = m_text.find('&', begin);
    if (m_next >= end) return true;
    const size_t first = m_next;
    m_next = m_text.find('&', end);
    // In `<a b="1">x&amp;y</a>` the value at 6 moves `m_next` to 10 and passes. The text at 9 to
    // 16 then holds it, so `&amp;y` is checked and the next search begins at 16.
    return m_dtd.checkReferences(part.substr(first - begin), log, context);
  }

  std::string_view m_text;
  _qvXmlDtd& m_dtd;
  size_t m_next = 0;
};

}  // namespace

std::string_view XmlIndex::Element::localName() const {
  return xmlLocalName(qname);
}

// Gives the value as written, with references unread. An absent attribute and an empty one both
// give an empty view; `hasAttr` tells them apart.
std::string_view XmlIndex::Element::attr(std::string_view name) const {
  for (const Attribute& attribute : attributes) {
    if (attribute.name == name) return attribute.raw;
  }
  return {};
}

bool XmlIndex::Element::hasAttr(std::string_view name) const {
  return std::ranges::any_of(attributes, [&](const Attribute& a) { return a.name == name; });
}

void XmlIndex::clear() {
  m_text = {};
  m_fragment = false;
  m_dtd = _qvXmlDtd{};
  m_elements.clear();
  m_ids.clear();
  m_idTexts.clear();
}

// Queries are meaningful after a true result: on failure the elements and ids read so far stay in
// place until the next `load` or `clear`.
bool XmlIndex::load(std::string_view text, LogBase& log, bool fragment) {
  clear();
  m_text = text;
  m_fragment = fragment;
  if (!checkXmlCharacters(text, log)) return false;

  TextScanner in{text};
  const auto offset = [&] { return static_cast<uint32_t>(text.size() - in.rest().size()); };
  _qvXmlDtd& dtd = m_dtd;
  if (!scanXmlProlog(in, dtd, nullptr, log)) return false;
  if (in.atEnd()) return log.fail("The document has no element.");

  // `declared` lists the prefixes bound by the open elements, and `declaredMarks` its length
  // before each of them. For `<a xmlns="u" xmlns:p="v"><b xmlns:p="w">` the marks are 0 and 2, so
  // closing b drops one binding and p means v again.
  std::unordered_map<std::string_view, std::vector<std::string_view>> scopes;
  std::vector<std::string_view> declared;
  std::vector<size_t> declaredMarks;
  std::vector<uint32_t> open;
  // Runs parallel to `open`: the index of the latest child of each open element, or `none` before
  // its first.
  std::vector<uint32_t> lastChild;
  ReferenceCheck references{text, dtd};
  const auto close = [&] {
    for (size_t i = declared.size(); i-- > declaredMarks.back();) scopes[declared[i]].pop_back();
    declared.resize(declaredMarks.back());
    declaredMarks.pop_back();
  };

  // The document element, from its start tag through its end.
  std::vector<Attribute> attributes;
  XmlContentPiece piece;
  // The test comes last because `open` is empty until the document element's start tag is read. An
  // empty document element such as `<a/>` ends the loop after one round.
  do {
    if (in.atEnd())
      return log.fail("The document ends inside an element.", "element", m_elements[open.back()].qname);
    // Taken before the scan moves on: it becomes the element's start at a start tag, and the end
    // of its content at an end tag.
    const uint32_t pieceStart = offset();
    if (!scanXmlContent(in, piece, attributes, log)) return false;
    // The prolog has stopped at the '<' of the document element.
    if (open.empty() && piece.kind != XmlContentKind::StartTag)
      return log.fail("The document has no element.");
    switch (piece.kind) {
      case XmlContentKind::CharData:
        if (!fragment && !references.check(piece.text, log)) return false;
        // XML 1.0 section 2.4: character data holds no "]]>".
        if (piece.text.find("]]>") != std::string_view::npos)
          return log.fail("Character data holds \"]]>\".");
        continue;
      case XmlContentKind::CdataSection:
      case XmlContentKind::Comment:
      case XmlContentKind::ProcessingInstruction: continue;
      case XmlContentKind::EndTag: {
        // `open` can't be empty here, as anything but a start tag was refused above while nothing
        // was open.
        Element& element = m_elements[open.back()];
        if (piece.text != element.qname) return log.fail("Mismatched end tag.", "element", piece.text);
        element.contentEnd = pieceStart;
        element.end = offset();
        close();
        open.pop_back();
        lastChild.pop_back();
        continue;
      }
      case XmlContentKind::StartTag: break;
    }

    // Indexes follow the order of start tags, so a parent's index is lower than those of its
    // descendants.
    const uint32_t index = static_cast<uint32_t>(m_elements.size());
    Element& element = m_elements.emplace_back();
    element.start = pieceStart;
    element.depth = static_cast<uint32_t>(open.size());
    element.parent = open.empty() ? none : open.back();
    element.qname = piece.text;
    element.attributes = std::move(attributes);
    const bool empty = piece.empty;
    if (!fragment) {
      for (const Attribute& attribute : element.attributes) {
        if (!references.check(attribute.raw, log, _qvXmlDtd::Context::Attribute)) {
          log.logData("attr", attribute.name);
          return false;
        }
      }
    }

    // Pushed even when the element declares nothing, since `close` takes one mark off for every
    // element.
    declaredMarks.push_back(declared.size());
    for (const Attribute& attribute : element.attributes) {
      // Tested before the id rule, so `xmlns:id` declares a prefix and is not taken for an id.
      if (attribute.name == "xmlns" || attribute.name.starts_with("xmlns:")) {
        const std::string_view prefix =
            attribute.name == "xmlns" ? std::string_view{} : attribute.name.substr(6);
        scopes[prefix].push_back(attribute.raw);
        declared.push_back(prefix);
      } else if (isIdAttribute(attribute.name) &&
                 !addId(dtd, element.qname, attribute.name, attribute.raw, index, fragment, log)) {
        return false;
      }
    }
    if (!fragment && dtd.declaresAttributes()) {
      std::vector<StringPair> defaults;
      if (!dtd.getDefaultAttrs(element.qname, defaults, log)) return false;
      // Each default looks the given names up once, so that many of both cost no more than their number.
      std::unordered_set<std::string_view> given;
      if (!defaults.empty()) {
        for (const Attribute& attribute : element.attributes) given.insert(attribute.name);
      }
      // A default counts as an id only if the start tag doesn't give that attribute itself. The
      // strings live in `defaults`, which ends with this block, so `addId` is told to keep its own
      // copy.
      for (const auto& [name, value] : defaults) {
        if (isIdAttribute(name) && !given.contains(std::string_view{name}) &&
            !addId(dtd, element.qname, name, value, index, fragment, log, false))
          return false;
      }
    }
    // The prefix is resolved after all the element's attributes, because a tag may use a prefix
    // that it declares itself, as in `<p:a xmlns:p="u">`.
    const size_t colon = element.qname.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view{} : element.qname.substr(0, colon);
    if (prefix == "xml") {
      element.nsUri = xmlNamespaceUri;
    } else if (const auto scope = scopes.find(prefix); scope != scopes.end() && !scope->second.empty()) {
      // The innermost binding wins. The URI is kept as the attribute was written, without decoding
      // references.
      element.nsUri = scope->second.back();
    } else if (!prefix.empty() && !fragment) {
      // In a fragment the declaration may stand on an ancestor outside it, so there the namespace
      // is left empty instead.
      return log.fail("An undeclared namespace prefix.", "element", element.qname);
    }

    if (!open.empty()) {
      uint32_t& previous = lastChild.back();
      // With children 1 and 4, the first sets the parent's `firstChild` to 1 and the second sets
      // element 1's `nextSibling` to 4.
      if (previous == none) {
        m_elements[open.back()].firstChild = index;
      } else {
        m_elements[previous].nextSibling = index;
      }
      previous = index;
    }
    element.contentStart = offset();
    // An empty-element tag has no end tag to come, so its bindings are dropped at once and it
    // never enters `open`. For `<a/>` at offset 0 the content start, content end and end are all
    // 4.
    if (empty) {
      element.contentEnd = element.contentStart;
      element.end = element.contentStart;
      close();
    } else {
      open.push_back(index);
      lastChild.push_back(none);
    }
  } while (!open.empty());
  return scanXmlEpilog(in, nullptr, log);
}

// Elements are counted by their ids as the canonical form writes them, read back: however a document spells
// an id, by references, an entity, a default of its DTD or blanks that its type drops, it is the id that a
// reader compares with a reference's URI.
bool XmlIndex::addId(_qvXmlDtd& dtd, std::string_view element, std::string_view name, std::string_view raw,
                     uint32_t index, bool fragment, LogBase& log, bool inText) {
  // An id that needs no normalising is keyed by a view of the text itself; a DTD default is copied
  // to `m_idTexts` first. Repeated ids are all kept, so that `countWithId` and `findById` can
  // notice them.
  if (raw.find_first_of("&\t\n\r") == std::string_view::npos && !dtd.getAttrType(element, name)) {
    m_ids.emplace(inText ? raw : std::string_view{m_idTexts.emplace_back(raw)}, index);
    return true;
  }
  std::string id;
  // A fragment does not hold the DTD of its document, so its entities stay as they are written.
  LogNull quiet;
  if (!readCanonicalValue(dtd, element, name, raw, id, fragment ? quiet : log)) {
    if (!fragment) return log.fail("Bad reference in an attribute value.", "attr", name);
    m_ids.emplace(raw, index);
    return true;
  }
  m_ids.emplace(m_idTexts.emplace_back(std::move(id)), index);
  return true;
}

// A fragment has no defaults to offer, which makes `value` and `hasValue` depend on its written
// attributes alone.
std::optional<std::string_view> XmlIndex::defaultOf(uint32_t index, std::string_view name) const {
  if (m_fragment) return std::nullopt;
  return m_dtd.getDefaultAttr(m_elements[index].qname, name);
}

// An attribute that is neither written nor defaulted gives an empty string; nullopt means that its
// value couldn't be read, which is reported for whole documents only.
std::optional<std::string> XmlIndex::value(uint32_t index, std::string_view name, LogBase& log) const {
  const Element& element = m_elements[index];
  std::string_view raw;
  if (element.hasAttr(name)) {
    raw = element.attr(name);
  } else if (const auto given = defaultOf(index, name)) {
    raw = *given;
  } else {
    return std::string{};
  }
  std::string out;
  // A fragment does not hold the DTD of its document, so its entities stay as they are written.
  LogNull quiet;
  if (readCanonicalValue(m_dtd, element.qname, name, raw, out, m_fragment ? quiet : log)) return out;
  // What the DTD-aware reading refused is still decoded as far as plain references go, so a
  // fragment's value is never nullopt.
  if (m_fragment) return decodeXmlReferences(raw);
  log.logData("attr", name);
  return std::nullopt;
}

bool XmlIndex::hasValue(uint32_t index, std::string_view name) const {
  return m_elements[index].hasAttr(name) || defaultOf(index, name).has_value();
}

// Looks at direct children only, in document order. `nsUri` is compared with the URI as written in
// the declaration.
std::vector<uint32_t> XmlIndex::children(uint32_t parent, std::string_view nsUri,
                                         std::string_view localName) const {
  std::vector<uint32_t> found;
  for (uint32_t child = m_elements[parent].firstChild; child != none; child = m_elements[child].nextSibling) {
    const Element& element = m_elements[child];
    if (element.nsUri == nsUri && element.localName() == localName) found.push_back(child);
  }
  return found;
}

uint32_t XmlIndex::firstChild(uint32_t parent, std::string_view nsUri, std::string_view localName) const {
  const std::vector<uint32_t> found = children(parent, nsUri, localName);
  return found.empty() ? none : found.front();
}

uint32_t XmlIndex::findById(std::string_view id) const {
  // An id carried by two elements gives `none`, just as an unknown one does, so an ambiguous
  // reference never resolves to either of them.
  if (m_ids.count(id) != 1) return none;
  return m_ids.find(id)->second;
}

size_t XmlIndex::countWithId(std::string_view id) const {
  return m_ids.count(id);
}

// Collected from the parent upwards and then reversed to root first, the order that
// `XmlCanon::m_ancestorTags` expects. The element's own start is not included.
std::vector<uint32_t> XmlIndex::ancestorStarts(uint32_t index) const {
  std::vector<uint32_t> starts;
  for (uint32_t up = m_elements[index].parent; up != none; up = m_elements[up].parent)
    starts.push_back(m_elements[up].start);
  std::ranges::reverse(starts);
  return starts;
}

// Elements must be entered in document order, with every ancestor entered before its descendants.
// With b (1) and c (2) both children of a (0), entering 2 unbinds b's prefixes, stops at a, and
// then binds those of c.
void XmlIndex::ScopeWalk::enter(uint32_t index) {
  while (!m_open.empty() && m_open.back() != m_index.at(index).parent) {
    declare(m_open.back(), false);
    m_open.pop_back();
  }
  m_open.push_back(index);
  declare(index, true);
}

// Binding and unbinding walk the same attributes with the same tests, so each push is matched by
// one pop.
void XmlIndex::ScopeWalk::declare(uint32_t index, bool bind) {
  for (const Attribute& attribute : m_index.at(index).attributes) {
    std::string_view prefix;
    if (attribute.name.starts_with("xmlns:") && attribute.name.size() > 6) {
      prefix = attribute.name.substr(6);
    } else if (attribute.name != "xmlns") {
      continue;
    }
    std::vector<std::string_view>& bound = m_bound[prefix];
    if (bind) {
      bound.push_back(attribute.raw);
    } else {
      bound.pop_back();
    }
  }
}

// An unbound prefix and a default namespace undone by `xmlns=""` both give an empty string. Unlike
// an element's `nsUri`, the result has its references decoded.
std::string XmlIndex::ScopeWalk::namespaceOf(std::string_view prefix) const {
  const auto bound = m_bound.find(prefix);
  if (bound == m_bound.end() || bound->second.empty()) return {};
  return decodeXmlReferences(bound->second.back());
}

// An element contains itself. Comparing starts is enough because elements nest, and the end is
// exclusive: one starting at 20 is outside another that ends at 20.
bool XmlIndex::contains(uint32_t outer, uint32_t inner) const {
  return m_elements[outer].start <= m_elements[inner].start &&
         m_elements[inner].start < m_elements[outer].end;
}

// Joins the text of the element and all its descendants, since tags, comments and processing
// instructions are simply passed over. CDATA is added verbatim, as an '&' in it is data.
std::string XmlIndex::textContent(uint32_t index) const {
  const Element& element = m_elements[index];
  LogNull quiet;
  std::string out;
  std::vector<Attribute> attributes;
  XmlContentPiece piece;
  // The content was read through the same scanner when the text was loaded.
  for (TextScanner in{m_text.substr(element.contentStart, element.contentEnd - element.contentStart)};
       !in.atEnd() && scanXmlContent(in, piece, attributes, quiet);) {
    if (piece.kind == XmlContentKind::CdataSection) {
      out += piece.text;
    } else if (piece.kind == XmlContentKind::CharData) {
      appendCharData(piece.text, out);
    }
  }
  return out;
}

// Entities are expanded as the canonical form writes them, and read back. Markup that an entity stands for
// has been put in the text in its place before it was loaded, where the text was prepared for
// canonicalisation; a reference that still brings markup, or that cannot be read, stays as it is written.
void XmlIndex::appendCharData(std::string_view text, std::string& out) const {
  LogNull quiet;
  for (TextScanner in{text}; !in.atEnd();) {
    out += in.takeUntil('&');
    if (in.atEnd()) break;
    std::string canonical;
    const auto next = m_dtd.emitEntityRef(in.rest(), _qvXmlDtd::Context::Text, canonical, quiet);
    // The canonical form writes a '<' of character data as `&lt;`, so a bare one here can only
    // come from markup.
    if (next && canonical.find('<') == std::string::npos) {
      out += decodeXmlReferences(canonical);
      in = TextScanner{*next};
      continue;
    }
    const std::string_view start = in.rest();
    // Steps over the '&' first, or the search would stop on the same character and the loop would
    // not advance. With `&foo;x&amp;` and an unreadable foo, `&foo;x` is added and the loop goes
    // on at `&amp;`.
    in.take(1);
    in.takeUntil('&');
    out += decodeXmlReferences(in.since(start));
  }
}

}  // namespace quorvan
