#include "mime/content_types.h"

#include <algorithm>

#include "core/ascii.h"
#include "mime/extension_table.h"

namespace quorvan {

std::string_view contentTypeForExtension(std::string_view extension) {
  for (const ExtensionType& entry : extensionTable) {
    if (equalsIgnoreCase(entry.extension, extension)) return entry.contentType;
  }
  return "application/octet-stream";
}

bool isTextContentType(std::string_view type) {
  constexpr std::string_view others[] = {"application/xml", "application/json", "application/x-javascript"};
  return beginsWithIgnoreCase(type, "text/") ||
         std::ranges::any_of(others, [&](std::string_view other) { return equalsIgnoreCase(type, other); });
}

}  // namespace quorvan
