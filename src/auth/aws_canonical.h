// The canonical forms of the parts of a request that AWS signatures cover.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/string_pair.h"

namespace quorvan {

// Keeps only the unreserved characters. What is already escaped is not escaped again.
std::string awsUriEncode(std::string_view text);

// For S3 the path is encoded once, and so can also be sent in this form. The other services drop empty and
// dot segments, and encode the path of the request line a second time.
std::string canonicalizePath(std::string_view path, std::string_view serviceName);

// The items of a query, encoded, and sorted by name and then by value.
std::vector<StringPair> canonicalQueryItems(std::string_view query);
std::string joinQueryItems(const std::vector<StringPair>& items);
std::string canonicalizeQueryString(std::string_view query);

// The same for a query that is form-encoded, with '+' for a blank.
std::string buildAwsCanonicalQueryParams(std::string_view query);

}  // namespace quorvan
