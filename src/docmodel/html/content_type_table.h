// The content types that belong to file-name extensions, as e-mail and web pages name them.
#pragma once

#include <string_view>

namespace quorvan {

// The table is a run of pairs: the content type at an even index and one of its extensions after it. A type
// with several extensions has a pair for each, and its first pair gives the extension written for it. Past
// the last pair the entries are empty.
std::string_view contentTypeToExtensionEntry(size_t index);

// The lookups walk the table in order and take the first match, ignoring case. Empty when there is none.
std::string_view extensionOfContentType(std::string_view contentType);
std::string_view contentTypeOfExtension(std::string_view extension);

}  // namespace quorvan
