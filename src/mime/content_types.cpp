#include "mime/content_types.h"

#include <algorithm>

#include "core/ascii.h"
#include "docmodel/html/content_type_table.h"
#include "mime/extension_table.h"

namespace quorvan {

std::string_view contentTypeForExtension(std::string_view extension) {
  for (const ExtensionType& entry : extensionTable) {
    if (equalsIgnoreCase(entry.extension, extension)) return entry.contentType;
  }
  return "application/octet-stream";
}

std::string_view contentTypeFromExtension(std::string_view extension) {
  if (const std::string_view type = contentTypeOfExtension(extension); !type.empty()) return type;
  const std::string_view type = contentTypeForExtension(extension);
  return type == "application/octet-stream" ? std::string_view{} : type;
}

std::string_view contentTypeFromFilename(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == name.npos ? std::string_view{} : contentTypeFromExtension(name.substr(dot + 1));
}

bool isTextContentType(std::string_view type) {
  constexpr std::string_view others[] = {"application/xml", "application/json", "application/x-javascript"};
  return beginsWithIgnoreCase(type, "text/") ||
         std::ranges::any_of(others, [&](std::string_view other) { return equalsIgnoreCase(type, other); });
}

}  // namespace quorvan
