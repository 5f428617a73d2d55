#pragma once

#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ascii.h"

namespace quorvan {

class NodeArena;

struct XmlAttribute {
  std::string name;
  std::string value;
};

// The attributes of an element or of the XML declaration, in order. Values are plain text. Names are cleaned
// on the way in and may repeat; a lookup takes the first.
class AttributeSet {
public:
  AttributeSet() = default;
  // A copy is on the heap, wherever the original is.
  AttributeSet(const AttributeSet& other) : m_attributes{other.m_attributes} {}

  AttributeSet& operator=(const AttributeSet& other) {
    if (this != &other) m_attributes = other.m_attributes;
    return *this;
  }

  // A parsed set, which keeps the arena alive.
  static AttributeSet* createIn(NodeArena& arena, size_t capacity);

  static void operator delete(AttributeSet* set, std::destroying_delete_t);

  size_t size() const { return m_attributes.size(); }

  std::span<const XmlAttribute> all() const { return m_attributes; }

  std::span<XmlAttribute> all() { return m_attributes; }

  // Null when the index is out of range.
  const XmlAttribute* at(size_t index) const { return index < size() ? &m_attributes[index] : nullptr; }

  std::optional<std::string_view> getAttributeValue(std::string_view name) const;

  bool hasAttribute(std::string_view name) const { return getAttributeValue(name).has_value(); }

  bool hasAttrWithValue(std::string_view name, std::string_view value) const;

  // The name may begin with "*:". The value is matched with case, '*' standing for any text.
  bool hasMatchingAttr(std::string_view name, std::string_view valuePattern,
                       Case nameRule = Case::Sensitive) const;

  // Appends, unless nothing is left of the name after cleaning.
  void addAttribute(std::string_view name, std::string value);

  // Removes every attribute of this name, then appends.
  void updateAttribute(std::string_view name, std::string value);

  // Whether there was any.
  bool removeAllNamed(std::string_view name);

  void removeAllAttributes() { m_attributes.clear(); }

  void reserve(size_t capacity) { m_attributes.reserve(capacity); }

private:
  std::vector<XmlAttribute> m_attributes;
  NodeArena* m_arena = nullptr;
};

}  // namespace quorvan
