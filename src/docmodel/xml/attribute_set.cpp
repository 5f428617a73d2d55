#include "docmodel/xml/attribute_set.h"

#include <algorithm>

#include "core/wildcard.h"
#include "docmodel/xml/node_arena.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

AttributeSet* AttributeSet::createIn(NodeArena& arena, size_t capacity) {
  auto* set = new (arena.allocate(sizeof(AttributeSet), alignof(AttributeSet))) AttributeSet;
  set->m_arena = &arena;
  arena.addRef();
  set->m_attributes.reserve(capacity);
  return set;
}

void AttributeSet::operator delete(AttributeSet* set, std::destroying_delete_t) {
  NodeArena* const arena = set->m_arena;
  set->~AttributeSet();
  if (arena) {
    arena->release();
  } else {
    ::operator delete(set);
  }
}

std::optional<std::string_view> AttributeSet::getAttributeValue(std::string_view name) const {
  const auto found = std::ranges::find(m_attributes, name, &XmlAttribute::name);
  if (found == m_attributes.end()) return std::nullopt;
  return found->value;
}

bool AttributeSet::hasAttrWithValue(std::string_view name, std::string_view value) const {
  return std::ranges::any_of(m_attributes, [&](const XmlAttribute& attribute) {
    return attribute.name == name && attribute.value == value;
  });
}

bool AttributeSet::hasMatchingAttr(std::string_view name, std::string_view valuePattern,
                                   Case nameRule) const {
  return std::ranges::any_of(m_attributes, [&](const XmlAttribute& attribute) {
    return xmlNameMatches(attribute.name, name, nameRule) &&
           wildcardMatch(attribute.value, valuePattern, Case::Sensitive);
  });
}

void AttributeSet::addAttribute(std::string_view name, std::string value) {
  std::string clean = withValidNameStart(cleanXmlName(name));
  if (!clean.empty()) m_attributes.push_back({std::move(clean), std::move(value)});
}

void AttributeSet::updateAttribute(std::string_view name, std::string value) {
  const std::string clean = withValidNameStart(cleanXmlName(name));
  removeAllNamed(clean);
  addAttribute(clean, std::move(value));
}

bool AttributeSet::removeAllNamed(std::string_view name) {
  return std::erase_if(m_attributes, [&](const XmlAttribute& attribute) { return attribute.name == name; }) >
         0;
}

}  // namespace quorvan
