/*
 * Brings the path and query of a request into the single spelling that client and server must both
 * sign. canonicalizePath chooses an encoding by service, while the query functions build on
 * canonicalQueryItems, which splits, encodes and sorts, and on joinQueryItems, which writes the
 * items out.
 */
#include "auth/aws_canonical.h"

#include <algorithm>
#include <tuple>

#include "core/percent_encoding.h"
#include "core/split.h"
#include "text/codecs/url_encode.h"

namespace quorvan {
namespace {

// S3 keys are not paths: "a//b" and "a/../b" name objects of their own.
std::string encodeObjectPath(std::string_view path) {
  std::vector<std::string> segments;
  for (const std::string_view segment : split(path, '/')) segments.push_back(awsUriEncode(segment));
  return join(segments, "/");
}

// "/a/./b/../c%20d/" becomes "/a/c%2520d/". A ".." with nothing left to remove is dropped.
std::string encodeNormalizedPath(std::string_view path) {
  std::vector<std::string> segments;
  for (const std::string_view segment : split(path, '/')) {
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(percentEncodeUnreserved(segment));
    }
  }

  // The empty last segment makes join end with the slash that the loop dropped.
  if (path.ends_with('/')) segments.emplace_back();
  return '/' + join(segments, "/");
}

}  // namespace

std::string awsUriEncode(std::string_view text) {
  // Decoding first makes "a b" and "a%20b" both come out as "a%20b".
  return percentEncodeUnreserved(_qvUrlEncode::percentDecode(text));
}

std::string canonicalizePath(std::string_view path, std::string_view serviceName) {
  if (path.empty()) return "/";

  // Such as "s3-outposts" and "s3express".
  const bool isS3 = serviceName.starts_with("s3");
  return isS3 ? encodeObjectPath(path) : encodeNormalizedPath(path);
}

std::vector<StringPair> canonicalQueryItems(std::string_view query) {
  std::vector<StringPair> items;
  for (const std::string_view item : split(query, '&')) {
    if (item.empty()) continue;
    // Only the first '=' divides, so "a=b=c" has the value "b%3Dc". A bare "acl" gets an empty
    // value and is joined as "acl=".
    const TextPieces sides = splitLimited(item, '=', 2);
    items.push_back({awsUriEncode(sides[0]), sides.size() > 1 ? awsUriEncode(sides[1]) : ""});
  }

  // Sorted after encoding, because the order of the encoded text is what counts.
  std::ranges::sort(items, {}, [](const StringPair& item) { return std::tie(item.key, item.value); });
  return items;
}

std::string joinQueryItems(const std::vector<StringPair>& items) {
  std::string query;
  for (const auto& [name, value] : items) {
    if (!query.empty()) query += '&';
    query.append(name).append(1, '=').append(value);
  }
  return query;
}

std::string canonicalizeQueryString(std::string_view query) {
  return joinQueryItems(canonicalQueryItems(query));
}

std::string buildAwsCanonicalQueryParams(std::string_view query) {
  std::string withBlanks{query};
  // Done before any decoding, so that an escaped "%2B" remains a plus sign.
  std::ranges::replace(withBlanks, '+', ' ');
  return canonicalizeQueryString(withBlanks);
}

}  // namespace quorvan
