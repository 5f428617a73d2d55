#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docmodel/xml/xml_dtd.h"
#include "docmodel/xml/xml_scan.h"

namespace quorvan {

class LogBase;

// The elements of one XML text with their byte ranges, namespaces and ids, found in one pass when a document
// is loaded. Signatures are located, read and cut out through it, so that what is checked and what is read
// are always the same bytes.
class XmlIndex {
public:
  static constexpr uint32_t none = UINT32_MAX;

  XmlIndex() = default;
  // The ids refer into the index's own storage.
  XmlIndex(const XmlIndex&) = delete;
  XmlIndex& operator=(const XmlIndex&) = delete;
  XmlIndex(XmlIndex&&) = default;
  XmlIndex& operator=(XmlIndex&&) = default;

  using Attribute = XmlTagAttribute;

  struct Element {
    std::string_view qname;
    std::string_view nsUri;
    uint32_t parent = none;
    uint32_t firstChild = none;
    uint32_t nextSibling = none;
    uint32_t depth = 0;
    // The '<' of the start tag, the byte after its '>', the '<' of the end tag and the byte after the end.
    uint32_t start = 0;
    uint32_t contentStart = 0;
    uint32_t contentEnd = 0;
    uint32_t end = 0;
    std::vector<Attribute> attributes;

    std::string_view localName() const;
    // The raw value of the attribute, or nothing.
    std::string_view attr(std::string_view name) const;
    bool hasAttr(std::string_view name) const;
  };

  // Fails for a text that is not well-formed, and for one that refers to an entity whose text is not known
  // (`_qvXmlDtd::checkReferences`). The index keeps views into `text`. A `fragment` cut from a larger
  // document may use prefixes that it does not declare, and entities that the document declares.
  [[nodiscard]] bool load(std::string_view text, LogBase& log, bool fragment = false);
  // Empty, as before a load; the memory of the elements is kept for the next.
  void clear();

  std::string_view text() const { return m_text; }
  const std::vector<Element>& elements() const { return m_elements; }
  const Element& at(uint32_t index) const { return m_elements[index]; }

  // The children of `parent` with this namespace and local name.
  std::vector<uint32_t> children(uint32_t parent, std::string_view nsUri, std::string_view localName) const;
  uint32_t firstChild(uint32_t parent, std::string_view nsUri, std::string_view localName) const;

  // The element that carries the id (an Id, ID, id, prefixed Id or AssertionID attribute, given or a default
  // of the DTD, compared as the canonical form has it); `none` when no element or more than one does.
  uint32_t findById(std::string_view id) const;
  size_t countWithId(std::string_view id) const;

  // The value of the element's attribute as the canonical form writes it, read back: references and entities
  // resolved, blanks collapsed as its declared type asks; the DTD's default when the element lacks it, and
  // empty when there is none either. Nothing for a value that cannot be read. A check reads a value here, in
  // the form in which the signed bytes hold it.
  std::optional<std::string> value(uint32_t index, std::string_view name, LogBase& log) const;
  // Whether the element has the attribute, given or by a default of the DTD.
  bool hasValue(uint32_t index, std::string_view name) const;

  // The internal subset of the text, for canonicalising its elements (`XmlCanon::m_textDtd`).
  _qvXmlDtd& dtd() const { return m_dtd; }

  // The text content of an element and its descendants, references and entities resolved, CDATA unwrapped.
  std::string textContent(uint32_t index) const;

  // The start offsets of the element's ancestors, the root first.
  std::vector<uint32_t> ancestorStarts(uint32_t index) const;

  // Whether `inner` is `outer` or lies inside it.
  bool contains(uint32_t outer, uint32_t inner) const;

  // The namespaces in scope at each element, followed in one pass: `enter` is called for every element in
  // document order, so that a scan of a deep document costs no more than its size rather than a walk up
  // through the ancestors of each element.
  class ScopeWalk {
  public:
    explicit ScopeWalk(const XmlIndex& index) : m_index{index} {}
    void enter(uint32_t index);
    // The namespace that `prefix` is bound to at the element last entered, references resolved, or an empty
    // text when it is bound to none.
    std::string namespaceOf(std::string_view prefix) const;

  private:
    void declare(uint32_t index, bool bind);

    const XmlIndex& m_index;
    std::vector<uint32_t> m_open;
    std::unordered_map<std::string_view, std::vector<std::string_view>> m_bound;
  };

private:
  // `raw` is copied unless `inText` says that it lies in the indexed text.
  bool addId(_qvXmlDtd& dtd, std::string_view element, std::string_view name, std::string_view raw,
             uint32_t index, bool fragment, LogBase& log, bool inText = true);

  // Character data as a reader that expands entities reads it.
  void appendCharData(std::string_view text, std::string& out) const;

  // The default that the DTD gives the element's attribute, as written; nothing when it gives none.
  std::optional<std::string_view> defaultOf(uint32_t index, std::string_view name) const;

  std::string_view m_text;
  bool m_fragment = false;
  // The internal subset. Values read through it only add to the growth that its entities are allowed.
  mutable _qvXmlDtd m_dtd;
  std::vector<Element> m_elements;
  std::unordered_multimap<std::string_view, uint32_t> m_ids;
  // The ids that the text does not hold as they are read.
  std::deque<std::string> m_idTexts;
};

}  // namespace quorvan
