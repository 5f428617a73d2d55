#pragma once

#include <string>
#include <string_view>

#include "text/convert/code_page.h"

namespace quorvan {

// From the name of a charset to its code page, and back.
class CharsetNaming {
public:
  // The form in which names are compared: trimmed, in lower case, with '-' for '_', and without quotes,
  // "bom-" and "no-bom-".
  static std::string normalize(std::string_view name);

  // 0 for an unknown name. "ansi" and every name of under three bytes mean the ANSI code page; "base64",
  // "hex" and their like give the number of their `Encoding`.
  static int charsetToCodePage(std::string_view name);
  static bool isKnownCharset(std::string_view name) { return charsetToCodePage(name) != codepage::kNone; }

  // The canonical name, which is empty for a number that has none.
  static std::string_view codePageToCharset(int codePage);
  static std::string_view getAnsiCharsetName() { return codePageToCharset(codepage::kAnsi); }
};

}  // namespace quorvan
