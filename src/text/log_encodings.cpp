// The members of LogBase that need an encoding.
#include "core/log_base.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

void LogBase::logDataBase64(std::string_view tag, ByteView bytes) {
  logData(tag, ContentCoding::encodeBase64(bytes));
}

void LogBase::logDataQp(std::string_view tag, std::string_view text) {
  logData(tag, ContentCoding::encodeQuotedPrintable(asBytes(text)));
}

void LogBase::logDataQpBytes(std::string_view tag, ByteView bytes) {
  constexpr size_t kLineLength = 2048;
  logDataBracketed(tag, ContentCoding::encodeQuotedPrintable(bytes, kLineLength));
}

}  // namespace quorvan
