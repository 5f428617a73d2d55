// What is known about media types.
#pragma once

#include <string_view>

namespace quorvan {

// The extension has no dot, and matches in either case. An unknown one is "application/octet-stream".
std::string_view contentTypeForExtension(std::string_view extension);

// The same, looked for first in the wider table of the web documents. Empty where either would say
// "application/octet-stream".
std::string_view contentTypeFromExtension(std::string_view extension);

// By the extension after the last '.'; empty without one.
std::string_view contentTypeFromFilename(std::string_view name);

// Whether a body of this media type, given without parameters, is text.
bool isTextContentType(std::string_view type);

}  // namespace quorvan
