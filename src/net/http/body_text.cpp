#include "net/http/body_text.h"

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/windows1252.h"
#include "runtime/cls_base.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"

namespace quorvan {

std::optional<DataBuffer> textInCharset(std::string_view charset, std::string_view text,
                                        std::string_view what, std::string_view remedy, LogBase& log) {
  LogNull quiet;
  auto bytes = ClsBase::stringToCharsetBytes(charset, text, quiet);
  if (!bytes) return failCharsetLacks(charset, what, remedy, log);
  return bytes;
}

std::string charsetLabel(std::string_view charset, ByteView bytes) {
  const _qvCharset resolved{toLowerAscii(charset)};
  const bool bom = resolved.wantsBom(false);
  switch (resolved.getCodePage()) {
    // An unknown name writes UTF-8.
    case codepage::kNone: return "utf-8";
    case codepage::kUtf16Le: return bom ? "utf-16" : "utf-16le";
    case codepage::kUtf16Be: return bom ? "utf-16" : "utf-16be";
    case codepage::kUtf32Le: return bom ? "utf-32" : "utf-32le";
    case codepage::kUtf32Be: return bom ? "utf-32" : "utf-32be";
    default:
      if (CharsetNaming::labelDependsOnBytes(resolved.getCodePage()))
        return std::string{CharsetNaming::labelFor(resolved.getCodePage(), bytes)};
      return std::string{resolved.getName()};
  }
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
