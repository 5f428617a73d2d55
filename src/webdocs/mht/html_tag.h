#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

// One start tag, read leniently and written back in one form: every value in double quotes. The converter
// rewrites a tag only when it changes something, and copies it as it stood otherwise.
struct HtmlTag {
  struct Attribute {
    std::string name;
    std::string value;  // as written, entities and all
    bool hasValue = false;
  };

  // `raw` runs from '<' through '>'.
  static std::optional<HtmlTag> parse(std::string_view raw);
  std::string render() const;

  const Attribute* find(std::string_view attribute) const;
  // The value, trimmed; empty when the attribute is missing.
  std::string get(std::string_view attribute) const;
  void set(std::string_view attribute, std::string_view value);
  bool remove(std::string_view attribute);
  // Drops every event handler, "on" and a name.
  bool removeEventHandlers();

  std::string name;  // in lower case
  std::vector<Attribute> attributes;
  bool selfClosing = false;
};

// Where the tag that starts at `start` ends: the next '>' outside quotes, else the next '>'. `npos` when
// there is none.
size_t findTagEnd(std::string_view html, size_t start);

// An attribute value as a URL: "&amp;" read as '&', and blanks at the ends dropped.
std::string attributeUrl(std::string_view value);

}  // namespace quorvan
