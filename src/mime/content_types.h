// What is known about media types.
#pragma once

#include <string_view>

namespace quorvan {

// The extension has no dot, and matches in either case. An unknown one is "application/octet-stream".
std::string_view contentTypeForExtension(std::string_view extension);

// Whether a body of this media type, given without parameters, is text.
bool isTextContentType(std::string_view type);

}  // namespace quorvan
