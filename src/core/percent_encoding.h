// Percent-encoding with upper-case digits. The variants differ only in the bytes that they keep.
#pragma once

#include <string>
#include <string_view>

#include "core/ascii.h"

namespace quorvan {

enum class SpaceAs { Percent20, Plus };

std::string percentEncode(std::string_view text, const ByteSet& kept, SpaceAs space = SpaceAs::Percent20);

// Keeps only the unreserved characters of RFC 3986.
std::string percentEncodeUnreserved(std::string_view text);

// The rest keep '%', so that text which is already encoded is not encoded twice.

// The parts of a URL as a user wrote them.
std::string percentEncodePath(std::string_view path);
std::string percentEncodeQuery(std::string_view query);
std::string percentEncodeFormValue(std::string_view value);

// The canonical forms of a request that is being signed.
std::string uriEncodePath(std::string_view path);
std::string uriEncodeQuery(std::string_view query);

}  // namespace quorvan
