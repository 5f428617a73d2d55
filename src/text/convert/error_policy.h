#pragma once

#include <cstddef>
#include <string>

namespace quorvan {

// What stands in for bytes that are invalid in the source, or a character that the target lacks. The numbers
// are those of `Charset.ErrorAction`; any other acts as Drop.
enum class ErrorAction : int {
  Drop = 0,
  Replace = 1,      // The replacement bytes, as they are.
  HexEscape = 2,    // "&#x", the source bytes in hexadecimal, and ";".
  Alternate = 6,    // The same text in the alternate code page.
  PassThrough = 7,  // The source bytes.
  Widen = 8,        // A single invalid byte is read as the character of the same number.
};

struct ErrorPolicy {
  static constexpr size_t kMaxReplacementSize = 100;

  ErrorAction action = ErrorAction::Drop;
  int altCodePage = 0;
  std::string replacement;
  // Input that breaks the rules of its charset but has a likely reading (an eight-bit byte in a seven-bit
  // charset) goes to the action as invalid bytes do, instead of being read so. Shown text wants this.
  bool rejectsInvalid = false;
  // EUC-JP is written with the NEC and IBM rows of code page 932 too, as web browsers read it; otherwise
  // they are characters that it lacks, as for its other readers, which know JIS X 0208 alone.
  bool writesEucJpExtensions = false;
  // A character that the target lacks may be written as one that looks like it, as Windows writes it: a
  // no-break space as a blank, U+00A5 as a backslash in code page 932, an Arabic-Indic digit as an ASCII one,
  // an accented letter as a plain one in GSM, a half-width katakana as a full-width one in ISO-2022-JP.
  // Otherwise only what reads back as the character is written, and a look-alike is a character lacked.
  bool writesLookAlikes = true;
};

}  // namespace quorvan
