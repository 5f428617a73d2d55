#pragma once

// What the parts of the SMTP connection share: the reply classes and the base64 of the login exchanges.
#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "text/codecs/content_coding.h"

namespace quorvan::smtp_conn {

inline bool isStatusClass2(int status) {
  return status >= 200 && status <= 299;
}

inline std::string base64(std::string_view text) {
  return ContentCoding::encodeBase64(asBytes(text));
}

}  // namespace quorvan::smtp_conn
