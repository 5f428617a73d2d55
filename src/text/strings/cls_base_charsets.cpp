// The members of ClsBase that apply a `Charset` property or argument.
#include "core/ascii.h"
#include "runtime/cls_base.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

// Here the prefixes count in either case.
_qvCharset resolve(std::string_view charset) {
  return _qvCharset{toLowerAscii(charset)};
}

bool appendInCharset(const _qvCharset& charset, std::string_view text, DataBuffer& out) {
  return appendTextAsBytes(text, charset.getCodePage(), out, charset.wantsBom(false));
}

// The name as the caller gave it, which may be an alias of the name that the converter knows.
std::string_view shownName(std::string_view given, const _qvCharset& resolved) {
  given = trimmed(given);
  return given.empty() ? resolved.getName() : given;
}

}  // namespace

std::optional<XString> ClsBase::charsetBytesToText(std::string_view charset, ByteView bytes, LogBase& log) {
  const _qvCharset resolved = resolve(charset);
  // An empty name is the ANSI code page; bytes are read as text in no charset that no converter knows.
  if (namesUnknownCharset(charset)) {
    log.logError("No text can be read in an unknown charset.");
    log.logData("Charset", trimmed(charset));
    return std::nullopt;
  }
  const int codePage = resolved.getCodePage() == codepage::kNone ? codepage::kUtf8 : resolved.getCodePage();
  if (const auto encoding = encodingFromCode(codePage)) return _clsEncode{*encoding}.encode(bytes);

  XString text;
  if (appendWholeNamedText(bytes, charset, codePage, text)) return text;
  log.logError("The bytes are not all text in the charset.");
  log.logData("Charset", shownName(charset, resolved));
  logFirstInvalid(bytes, codePage, log);
  return std::nullopt;
}

// The text is often a password or is about to be encrypted, so its bytes are wiped after use.
std::optional<DataBuffer> ClsBase::stringToCharsetBytes(std::string_view charset, std::string_view text,
                                                        LogBase& log) {
  _qvCharset resolved;
  // A name that no converter knows would leave the text in UTF-8 under that name.
  if (!resolved.setByName(toLowerAscii(charset))) {
    log.logError("No text can be written in an unknown charset.");
    log.logData("Charset", trimmed(charset));
    return std::nullopt;
  }
  DataBuffer bytes = DataBuffer::secure();
  if (appendInCharset(resolved, text, bytes)) return bytes;

  log.logError("Character encoding conversion failed.");
  log.logData("Charset", shownName(charset, resolved));
  log.logDataLong("ConvertedToNumBytes", std::ssize(bytes));
  log.logInfo("Set the Charset property equal to an appropriate charset (see docs/charsets.md)");
  return std::nullopt;
}

}  // namespace quorvan
