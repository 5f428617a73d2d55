// The scanners, decoders and rewriters of plain text. The first line of the input is their argument.
#include <cstdlib>

#include "core/hex.h"
#include "core/html_entities.h"
#include "core/iso2022_runs.h"
#include "core/json_escape.h"
#include "core/linkify.h"
#include "core/log_base.h"
#include "core/param_string.h"
#include "core/parse_engine.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/text_filters.h"
#include "core/wildcard.h"
#include "runtime/formatter.h"
#include "text/strings/charset_detection.h"
#include "text/strings/unicode_case.h"

using namespace quorvan;

namespace {

void decode(std::string text) {
  // Escaping must lose nothing, whatever bytes the text holds.
  if (jsonUnescape(jsonEscape(text)) != text) std::abort();
  // Here the text was never escaped, so the unescaper meets broken and cut sequences.
  hexDecode(jsonUnescape(text));

  LogNull log;
  DataBuffer xml{asBytes(text)};
  std::ignore = convertXmlToUtf8(xml, log);
  decodeHtmlEntitiesToUtf8(text);
  decodeHtmlEntitiesToAnsi(text);
}

void scan(std::string_view text, std::string_view argument) {
  // One engine serves the four calls, so each starts in the state that the one before it left.
  ParseEngine in{text};
  in.captureToNextUnquotedCharIso2022(',');
  in.captureToNextUnescapedChar(';');
  in.captureToNextUnescapedOneOf(argument);
  in.seekMatchingParen();

  int32_t number = 0;
  std::string word;
  // The format comes from the input, so it may ask for more targets than these three, or for other
  // types. The number is passed twice, so a later conversion can overwrite an earlier one.
  fmtScanf(text, argument, number, word, number);
  wildcardMatch(text, argument, Case::Ignore);
  tokenize(text, argument);
  getNthField(text, 1, argument, quotesAndEscapes);
  ParamString{text, true}.restoreParams(text, true);
}

void rewrite(std::string text, std::string_view argument) {
  linkifyHtmlBody(composeCombiningMarks(stripAnsiEscapes(text)));
  // Arguments are evaluated before the call, so protection comes before restoring.
  restoreIso2022(text, protectIso2022(text));
  setNthField(text, 2, argument, quotesAndEscapes, "x");
  replaceWholeWords(text, argument, "x");
  replaceAllOccurrencesUtf8(text, argument, "y", Case::Ignore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = asText({data, size});
  // "a,b", a newline and "xyz" give the argument "a,b" and the text "xyz". Without a newline the
  // argument is empty and the whole input is the text.
  const auto [argument, text] = separateAt(input, "\n").value_or(TextHalves{{}, input});
  decode(std::string{text});
  scan(text, argument);
  rewrite(std::string{text}, argument);
  return 0;
}
