#include "net/http/body_text.h"

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/windows1252.h"
#include "runtime/cls_base.h"
#include "text/convert/charset_naming.h"

namespace quorvan {

std::optional<DataBuffer> textInCharset(std::string_view charset, std::string_view text,
                                        std::string_view what, std::string_view remedy, LogBase& log) {
  LogNull quiet;
  auto bytes = ClsBase::stringToCharsetBytes(charset, text, quiet);
  if (!bytes) return failCharsetLacks(charset, what, remedy, log);
  return bytes;
}

Failure failCharsetLacks(std::string_view charset, std::string_view what, std::string_view remedy,
                         LogBase& log) {
  const std::string_view name =
      trimmed(charset).empty() ? CharsetNaming::getAnsiCharsetName() : trimmed(charset);
  return log.fail(std::string{what} + " has characters that its charset, " + std::string{name} + ", lacks; " +
                  std::string{remedy} + " to send them.");
}

bool holdsAnsi(std::string_view text) {
  return ansiToUtf8(utf8ToAnsi(text)) == text;
}

}  // namespace quorvan
