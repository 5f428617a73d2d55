/*
 * Builds the text of a request's header from the application's fields and the framing that the
 * sending path chose. Field lines come in three runs: the leading names, the remaining fields that
 * pass the filter, and last what the framing itself writes. Nothing here keeps state, and the
 * blank line that ends the header is left to the caller.
 */
#include "net/rest/rest_request_head.h"

#include "core/ascii.h"
#include "core/string_ops.h"
#include "net/http/http_fields.h"

namespace quorvan {
namespace {

constexpr std::string_view leadingFields[] = {
    "User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Connection", "Upgrade-Insecure-Requests",
    "DNT",
};

constexpr std::string_view framingFields[] = {
    "Content-Length", "Transfer-Encoding", "Expect", "Content-Encoding", "Content-Transfer-Encoding",
};

bool isLeading(std::string_view name) {
  for (const std::string_view leading : leadingFields) {
    if (equalsIgnoreCase(name, leading)) return true;
  }
  return false;
}

// Whether the application's own field of this name goes out.
bool isRendered(const StringPair& field, const BodyFraming& framing) {
  const std::string_view name = field.key;
  if (equalsIgnoreCase(name, "Content-Disposition") && field.value.empty()) return false;
  if (equalsIgnoreCase(name, "Content-Type")) return framing.contentType.empty() && !framing.omitsContentType;
  // Dropped when the framing writes its own Expect, so that the field does not go out twice.
  if (equalsIgnoreCase(name, "Expect")) return framing.keepsExpect && !framing.expectsContinue;
  if (equalsIgnoreCase(name, "Content-Encoding")) return framing.keepsContentEncoding;
  if (equalsIgnoreCase(name, "Content-Transfer-Encoding")) return framing.keepsContentTransferEncoding;
  // Only Content-Length and Transfer-Encoding can still match here; the application's values could
  // contradict the body being sent.
  for (const std::string_view framed : framingFields) {
    if (equalsIgnoreCase(name, framed)) return false;
  }
  return true;
}

}  // namespace

std::string encodeRequestTarget(std::string_view path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string target;
  target.reserve(path.size());
  for (const char c : path) {
    // Unsigned, since a negative char would index before the digits: 0xC3 gives 12 and 3, so
    // "%C3".
    const auto byte = static_cast<unsigned char>(c);
    // A '%' passes unchanged, so escapes already in the path are kept: "a b%20c" becomes
    // "a%20b%20c".
    if (byte > 0x20 && byte < 0x7F) {
      target += c;
    } else {
      target += '%';
      target += digits[byte >> 4];
      target += digits[byte & 0xF];
    }
  }
  return target;
}

std::string renderRequestFields(const HttpFields& fields, const BodyFraming& framing) {
  std::string out;
  for (const std::string_view leading : leadingFields) {
    if (const auto value = fields.find(leading)) appendField(out, leading, *value);
  }
  for (const StringPair& field : fields) {
    if (!isLeading(field.key) && isRendered(field, framing)) appendField(out, field.key, field.value);
  }
  if (!framing.contentType.empty()) appendField(out, "Content-Type", framing.contentType);
  // Tests presence, not value: a length of 0 still writes the line, as for a POST without a body.
  if (framing.contentLength) appendField(out, "Content-Length", std::to_string(*framing.contentLength));
  if (framing.chunked) appendField(out, "Transfer-Encoding", "chunked");
  if (framing.expectsContinue) appendField(out, "Expect", "100-continue");
  return out;
}

}  // namespace quorvan
