#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hash_map.h"
#include "core/string_pair.h"

namespace quorvan {

class LogBase;
class TextScanner;

// What canonical XML needs from the internal subset of one document's DOCTYPE: default attributes, the types
// of ID-like attributes, and internal entities, kept as their replacement texts. Of two declarations the
// first counts. References to internal parameter entities between declarations are read as the declarations
// they stand for. External entities are never fetched, and a subset that refers to an external parameter
// entity is refused.
class _qvXmlDtd {
public:
  // Where a reference stands, which decides what is escaped in its replacement.
  enum class Context { Text, Attribute };

  enum class MarkupExpansion { None, Expanded, Failed };

  // A reference in the content of the document element to an internal entity whose replacement text holds
  // markup, directly or through the entities it refers to, stands for that markup (XML 1.0 section 4.4.2):
  // this writes the document to `out` with each such reference replaced by the replacement text, expanded the
  // same way, and moves the offsets, which are those of start tags, with the text. Other references stay.
  // None when the document has no such reference (`out` untouched); Failed for a replacement that is not
  // balanced content, a recursive entity, nesting deeper than 64 and growth past 64 MiB.
  static MarkupExpansion expandMarkupEntities(std::string_view document, std::string& out,
                                              const std::vector<uint32_t*>& offsets, LogBase& log);

  // Reads the first DOCTYPE declaration of the text, and returns what follows it. Fails for one that is not
  // well-formed: no document element named, text or a tag between the declarations of the subset, a
  // declaration that names nothing or lacks the white space that XML 1.0 asks for, an attribute without its
  // type or default, a '<' in any default or a reference in one to an entity not declared before it, a
  // parameter entity that is not declared, external, recursive or referred to inside a declaration.
  std::optional<std::string_view> loadDtd(std::string_view text, LogBase& log);

  // Appends the defaults of the element's attributes that are not in the list yet, as they were written.
  [[nodiscard]] bool getDefaultAttrs(std::string_view element, std::vector<StringPair>& attributes,
                                     LogBase& log);

  // The default that the subset gives the element's attribute, as it was written; nothing when it gives none.
  std::optional<std::string_view> getDefaultAttr(std::string_view element, std::string_view attribute) const;

  // Appends the canonical form of an attribute value (Canonical XML section 2.3, over the value that XML 1.0
  // section 3.3.3 gives): references resolved, literal white space as blanks, CR LF as one. Fails for an
  // unknown entity and for a '<', also one that an entity holds.
  [[nodiscard]] bool appendAttrValue(std::string_view raw, std::string& out, LogBase& log);

  // The same for an attribute of the element, with the blanks collapsed and trimmed where it is declared
  // with a type other than CDATA.
  [[nodiscard]] bool appendAttrValue(std::string_view element, std::string_view attribute,
                                     std::string_view raw, std::string& out, LogBase& log);

  // The growth that entities are allowed counts from nothing again, for another call over the same
  // document.
  void resetGrowth() { m_growth = 0; }
  // The growth counted so far, and counting from there again, for another reading of the same text that
  // holds nothing of the one before.
  size_t growth() const { return m_growth; }
  void restoreGrowth(size_t growth) { m_growth = growth; }

  // Whether the subset declared any attribute.
  bool declaresAttributes() const { return !m_elements.empty(); }

  // The declared type of an attribute whose value has its blanks collapsed: "ID", "IDREF", "IDREFS",
  // "ENTITY", "ENTITIES", "NMTOKEN", "NMTOKENS", or a notation type or an enumeration as written
  // ("NOTATION (a|b)", "(a|b)"); nothing for CDATA and for an attribute that is not declared.
  std::optional<std::string_view> getAttrType(std::string_view element, std::string_view attribute) const;

  // Fails for a reference in the text, a text segment or an attribute value of the document element, that
  // stands for text not known here: one to an external entity, which is never fetched, to an undeclared
  // entity, or to an internal one whose replacement text refers to such an entity or to itself, and a '&'
  // that begins no reference. A reader that fetches the entity, or refuses the document, would see other
  // content. A replacement text is read as the document's content is, so that only the references of its
  // character data and attribute values count, not what stands in its CDATA sections, comments and
  // processing instructions. In an attribute value it also fails for an entity whose replacement text holds a
  // '<', directly or through the entities it refers to, which makes the document not well-formed; in text,
  // for one whose markup is not well-formed, and for one that brings "]]>" into character data.
  [[nodiscard]] bool checkReferences(std::string_view text, LogBase& log, Context context = Context::Text);

  // Appends the canonical form of the reference with which `text` begins, and returns what follows it. It
  // fails, and appends nothing, for an unknown entity, for one that occurs twice within the reference, and
  // once the document has been expanded by too much.
  std::optional<std::string_view> emitEntityRef(std::string_view text, Context context, std::string& out,
                                                LogBase& log);

private:
  struct Expansion;

  // How the text that an entity stands for reads: known to its end; not known, for it refers to an external
  // or undeclared entity, to itself, or holds a '&' that begins no reference; or no content, for it holds
  // markup that is not well-formed.
  enum class EntityText { Known, Unknown, NotContent };

  struct ElementAttributes {
    TextMap<std::string> types;
    std::vector<StringPair> defaults;
  };

  bool parseSubset(TextScanner& in, LogBase& log);
  bool parseDeclarations(TextScanner& in, int depth, LogBase& log);
  bool readParameterEntity(TextScanner& in, int depth, LogBase& log);
  bool parseAttlist(TextScanner& in, LogBase& log);
  bool parseEntity(TextScanner& in, LogBase& log);
  bool scanEntityRef(TextScanner& in, Expansion& expansion);
  bool resolveEntity(std::string_view name, Expansion& expansion);
  bool expandEntityText(std::string_view text, Expansion& expansion);
  bool allowGrowth(size_t size, LogBase& log);
  EntityText readEntityText(std::string_view name, int depth);
  bool holdsLessThan(std::string_view name, int depth);
  bool bringsCdataEnd(std::string_view name, int depth);

  friend class MarkupExpander;

  TextMap<std::string> m_entities;
  // The replacement texts of parameter entities; nothing for an external one.
  TextMap<std::optional<std::string>> m_parameters;
  // The parameter entities being read, the outermost first.
  std::vector<std::string> m_readingParameters;
  TextMap<ElementAttributes> m_elements;
  // Of the entities asked about, how the whole text that each stands for reads.
  TextMap<EntityText> m_knownText;
  // Of the entities known to stand for known text, whether that text holds a '<'.
  TextMap<bool> m_holdsLessThan;
  // Of the entities without markup, whether their text, or that of one they refer to, holds "]]>".
  TextMap<bool> m_bringsCdataEnd;
  // The bytes that entities and defaults have written, in their canonical form, since the last reset; past
  // 64 MiB the expansion fails as it writes them.
  size_t m_growth = 0;
};

}  // namespace quorvan
