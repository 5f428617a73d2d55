#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"

namespace quorvan {

// Whether the text is an XML name (XML 1.0 fifth edition, section 2.3): a NameStartChar, then NameChars.
bool isXmlName(std::string_view name);

// Whether the text is a name token (Nmtoken): NameChars only, at least one.
bool isXmlNameToken(std::string_view token);

// Drops every byte that has no place in a name, so that no name can carry markup.
std::string cleanXmlName(std::string_view name);

// Puts "A" before a name that begins with a digit, '-' or '.'.
std::string withValidNameStart(std::string name);

// What follows the first ':' of a name, or the whole name.
std::string_view xmlLocalName(std::string_view name);

// A name that the list holds more than once, or nothing. The list is sorted, so that a tag of many
// attributes is checked in time that grows with their number rather than its square.
std::optional<std::string_view> repeatedXmlName(std::vector<std::string_view> names);

// The same over a tag's attributes, each with its `name`; a short tag is compared pair by pair.
template <typename Attributes>
std::optional<std::string_view> repeatedAttributeName(const Attributes& attributes) {
  constexpr size_t shortTag = 8;
  if (attributes.size() > shortTag) {
    std::vector<std::string_view> names;
    names.reserve(attributes.size());
    for (const auto& attribute : attributes) names.push_back(attribute.name);
    return repeatedXmlName(std::move(names));
  }
  for (size_t i = 0; i < attributes.size(); ++i) {
    for (size_t j = i + 1; j < attributes.size(); ++j) {
      if (attributes[i].name == attributes[j].name) return attributes[i].name;
    }
  }
  return std::nullopt;
}

// A wanted name that begins with "*:" matches under any namespace prefix, or none.
bool xmlNameMatches(std::string_view name, std::string_view wanted, Case rule = Case::Sensitive);

// Escapes '&', '<' and '>'.
std::string escapeXmlContent(std::string_view text);

// Also escapes both quotes, and the white space that a reader would turn into blanks.
std::string escapeAttributeValue(std::string_view value);

// The character that "&amp;", "&#233;" or "&#xE9;" stands for, if XML allows it.
std::optional<char32_t> resolveXmlReference(std::string_view reference);

// Resolves the five predefined entities and valid character references, in one pass. Anything else stays as
// it is.
std::string decodeXmlReferences(std::string_view text);

}  // namespace quorvan
