#pragma once

#include "core/hash_map.h"

namespace quorvan {

// The URIs of namespace prefixes: the well-known ones, which cannot be changed, and the caller's own.
class XmpNamespaces {
public:
  // The prefix may be written as its "xmlns:" attribute.
  void add(std::string_view prefix, std::string_view uri);
  void remove(std::string_view prefix) { m_added.erase(std::string{prefix}); }

  // Empty for an unknown prefix.
  std::string_view uriOf(std::string_view prefix) const;

private:
  TextMap<std::string> m_added;
};

}  // namespace quorvan
