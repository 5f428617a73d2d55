#pragma once

#include <optional>
#include <vector>

#include "core/hash_map.h"
#include "core/string_pair.h"

namespace quorvan {

class LogBase;
class TextScanner;

// What canonical XML needs from the internal subset of one document's DOCTYPE: default attributes, the types
// of ID-like attributes, and internal entities. Of two declarations the first counts. External entities are
// never fetched.
class _qvXmlDtd {
public:
  // Where a reference stands, which decides what is escaped in its replacement.
  enum class Context { Text, Attribute };

  // Reads the first DOCTYPE declaration of the text, and returns what follows it.
  std::optional<std::string_view> loadDtd(std::string_view text, LogBase& log);

  // Appends the defaults of the element's attributes that are not in the list yet, as they were written.
  [[nodiscard]] bool getDefaultAttrs(std::string_view element, std::vector<StringPair>& attributes,
                                     LogBase& log);

  // "ID", "IDREF", "IDREFS", "ENTITY", "ENTITIES", "NMTOKEN" or "NMTOKENS"; nothing for any other type.
  std::optional<std::string_view> getAttrType(std::string_view element, std::string_view attribute) const;

  // Appends the canonical form of the reference with which `text` begins, and returns what follows it. It
  // fails, and appends nothing, for an unknown entity, for one that occurs twice within the reference, and
  // once the document has been expanded by too much.
  std::optional<std::string_view> emitEntityRef(std::string_view text, Context context, std::string& out,
                                                LogBase& log);

private:
  struct Expansion;

  struct ElementAttributes {
    TextMap<std::string> types;
    std::vector<StringPair> defaults;
  };

  bool parseSubset(TextScanner& in, LogBase& log);
  void parseAttlist(TextScanner& in);
  void parseEntity(TextScanner& in, LogBase& log);
  bool scanEntityRef(TextScanner& in, Expansion& expansion);
  bool resolveEntity(std::string_view name, Expansion& expansion);
  bool expandEntityText(std::string_view text, Expansion& expansion);
  bool allowGrowth(size_t size, LogBase& log);

  TextMap<std::string> m_entities;
  TextMap<ElementAttributes> m_elements;
  size_t m_growth = 0;
};

}  // namespace quorvan
