// How a `Rest` request names its target and frames its body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quorvan {

class HttpFields;
class LogBase;

// Percent-encodes what would break the request line: blanks, control bytes and bytes above 0x7E.
std::string encodeRequestTarget(std::string_view path);

// The fields that a sending path writes for one request, in place of the application's of the same name.
struct BodyFraming {
  std::optional<uint64_t> contentLength;
  bool chunked = false;
  bool keepsExpect = false;
  bool keepsContentEncoding = false;
  bool keepsContentTransferEncoding = false;
  std::string contentType;  // for this request only, when not empty
  bool omitsContentType = false;
  bool expectsContinue = false;  // "Expect: 100-continue" for this request only
  ByteView signedBody;           // what an AWS signature covers, when it is held in memory
  bool countsProgress = true;    // the header and body size become the call's progress total
};

// The field lines: the usual leading ones first, then the rest in order, without those that the framing
// replaces or leaves out.
std::string renderRequestFields(const HttpFields& fields, const BodyFraming& framing);

}  // namespace quorvan
