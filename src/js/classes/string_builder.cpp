#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineStringBuilder(Module& module) {
  using C = ClsStringBuilder;
  module.plainClass<C>("StringBuilder")
      .doc(
          "A text that stays inside the library while it is built and edited, so that large texts and "
          "secrets need not pass through JavaScript strings. It keeps no log: a failure shows only in the "
          "result.")
      .lastMethodSuccess()
      .topic("Building")
      .status("Append", &C::Append, {content("text")})
      .doc("Appends `text`; true.")
      .status("AppendLine", &C::AppendLine, {content("text"), "crlf"})
      .doc("Appends `text` and a line ending, CR LF when `crlf` is on and LF otherwise; true.")
      .status("AppendInt", &C::AppendInt, {"value"})
      .doc("Appends `value` in decimal; true.")
      .status("AppendInt64", &C::AppendInt64, {"value"})
      .doc("Appends `value` in decimal; true.")
      .status("AppendSb", &C::AppendSb, {"other"})
      .doc("Appends the text of `other`; true.")
      .status("AppendBd", &C::AppendBd, {"data", "charset", "offset", "count"})
      .doc(
          "Appends `count` bytes of `data` from `offset` (all that follow for 0), read in `charset`, UTF-8 "
          "when it is empty or unknown, NULs included; false, appending nothing, when `offset` is not below "
          "the size of `data` (so for any empty BinData), when the range goes past its end, or when the "
          "bytes "
          "are not all text in `charset`: a character that the range cuts at either end is none, so text "
          "read in pieces is split where a character ends.")
      .status("AppendEncoded", &C::AppendEncoded, {"bytes", "encoding"})
      .doc(
          "Appends `bytes` in a binary-to-text encoding; false for an unknown one.\n"
          "@param encoding \"base64\", \"base64url\", \"hex\", \"qp\" or \"qp-N\" for lines of N characters, "
          "and the like")
      .status("Prepend", &C::Prepend, {content("text")})
      .doc("Puts `text` before the text; true.")
      .status("SetString", &C::SetString, {content("text")})
      .doc("Replaces the text by `text`; true.")
      .none("Clear", &C::Clear)
      .doc("Empties the text.")
      .none("SecureClear", &C::SecureClear)
      .doc("Empties the text and overwrites the memory that held it.")
      .topic("Reading")
      .property("Length", &C::get_Length)
      .doc("The length of the text in UTF-16 units, as a JavaScript string counts it.")
      .property("IntValue", &C::get_IntValue, &C::put_IntValue)
      .doc("The text read as a decimal integer, 0 when it is not one; setting it replaces the text.")
      .property("IsBase64", &C::get_IsBase64)
      .doc("Whether the text looks like Base64.")
      .text("GetAsString", &C::GetAsString)
      .doc("The whole text.")
      .text("GetBetween", &C::GetBetween, {"beginMark", "endMark"})
      .doc(
          "The text between the first `beginMark` and the first `endMark` after it; null when either is "
          "missing.")
      .text("GetAfterBetween", &C::GetAfterBetween, {"searchAfter", "beginMark", "endMark"})
      .doc(
          "The text that follows `searchAfter` and then `beginMark`, up to `endMark`; null when one is "
          "missing. An empty `endMark` takes all that follows.")
      .text("GetBefore", &C::GetBefore, {"marker", "remove"})
      .doc(
          "The text before the first `marker`, or all of it when there is none. With `remove`, that part and "
          "the marker are removed from the text, which empties when there is no marker.")
      .text("GetAfterFinal", &C::GetAfterFinal, {"marker", "remove"})
      .doc(
          "The text after the last `marker`, or all of it when there is none. With `remove`, that part and "
          "the marker are removed from the text, which empties when there is no marker.")
      .text("GetNth", &C::GetNth, {"index", "delimiter", "exceptDoubleQuoted", "exceptEscaped"})
      .doc(
          "Field `index`, from 0, of the text split at the first character of `delimiter`, without its "
          "protecting quotes and backslashes; null when there is no such field. `exceptDoubleQuoted` and "
          "`exceptEscaped` keep delimiters inside double quotes or after a backslash.")
      .text("LastNLines", &C::LastNLines, {"count", "crlf"})
      .doc(
          "The last `count` lines, with CR LF endings when `crlf` is on and LF otherwise. A text that ends "
          "in a line feed has an empty last line.")
      .bytes("GetDecoded", &C::GetDecoded, {"encoding"})
      .doc(
          "The bytes that the text encodes in `encoding`, such as \"base64\" or \"hex\"; an empty Buffer "
          "when it cannot be decoded.")
      .text("GetEncoded", &C::GetEncoded, {"encoding", "charset"})
      .doc(
          "The bytes of the text in `charset`, such as \"utf-8\" (windows-1252 when empty), encoded in "
          "`encoding`, such as \"base64\" "
          "or \"hex\"; Base64 for an unknown encoding. Null when `charset` lacks a character of the text.")
      .topic("Comparing and searching")
      .test("Contains", &C::Contains, {content("substring"), "caseSensitive"})
      .doc("Whether the text contains `substring`. Ignoring case, an empty one is never found.")
      .test("ContainsWord", &C::ContainsWord, {"word", "caseSensitive"})
      .doc("Whether the text contains `word` as a whole word.")
      .test("StartsWith", &C::StartsWith, {content("substring"), "caseSensitive"})
      .doc("Whether the text begins with `substring`.")
      .test("EndsWith", &C::EndsWith, {content("substring"), "caseSensitive"})
      .doc("Whether the text ends with `substring`.")
      .test("ContentsEqual", &C::ContentsEqual, {content("other"), "caseSensitive"})
      .doc("Whether the text equals `other`.")
      .test("ContentsEqualSb", &C::ContentsEqualSb, {"other", "caseSensitive"})
      .doc("Whether the text equals that of `other`.")
      .topic("Replacing and removing")
      .count("Replace", &C::Replace, {content("value"), content("replacement")})
      .doc("Replaces every `value`, in the same case, by `replacement`; returns how many.")
      .count("ReplaceI", &C::ReplaceI, {"value", "replacement"})
      .doc("Replaces every `value`, in the same case, by the decimal number `replacement`; returns how many.")
      .count("ReplaceNoCase", &C::ReplaceNoCase, {"value", "replacement"})
      .doc("Replaces every `value`, in any case, by `replacement`; returns how many.")
      .count("ReplaceWord", &C::ReplaceWord, {"value", "replacement"})
      .doc("Replaces every `value` that stands as a whole word by `replacement`; returns how many.")
      .status("ReplaceFirst", &C::ReplaceFirst, {content("value"), content("replacement")})
      .doc("Replaces the first `value` by `replacement`; false when there is none.")
      .count("ReplaceBetween", &C::ReplaceBetween, {"beginMark", "endMark", "value", "replacement"})
      .doc(
          "Replaces every `value` between each `beginMark` and the `endMark` after it; returns the number of "
          "pairs of marks, whether or not they held `value`.")
      .status("ReplaceAllBetween", &C::ReplaceAllBetween,
              {"beginMark", "endMark", "replacement", "replaceMarks"})
      .doc(
          "Replaces what stands between the first `beginMark` and the `endMark` after it, the marks too when "
          "`replaceMarks` is on; false when they are missing.")
      .status("ReplaceAfterFinal", &C::ReplaceAfterFinal, {"marker", "replacement"})
      .doc("Replaces what follows the last `marker`; false when there is none.")
      .status("SetNth", &C::SetNth, {"index", "value", "delimiter", "exceptDoubleQuoted", "exceptEscaped"})
      .doc(
          "Replaces field `index` of the text, split as `GetNth` splits it, adding empty fields up to it; "
          "false for a negative index or one above a million.")
      .status("RemoveBefore", &C::RemoveBefore, {"marker"})
      .doc("Removes the text before the first `marker`, and the marker; false when there is none.")
      .status("RemoveAfterFinal", &C::RemoveAfterFinal, {"marker"})
      .doc("Removes the last `marker` and all that follows; false when there is none.")
      .topic("Converting")
      .status("Encode", &C::Encode, {"encoding", "charset"})
      .doc(
          "Replaces the text by its bytes in `charset`, such as \"utf-8\", encoded in `encoding`, such as "
          "\"base64\" or \"hex\", and Base64 for an unknown one; false, changing nothing, when `charset` "
          "lacks a character of the text.")
      .status("Decode", &C::Decode, {"encoding", "charset"})
      .doc(
          "Replaces the text by the bytes that it encodes in `encoding`, such as \"base64\" or \"hex\", read "
          "in `charset` (windows-1252 when empty, as `GetEncoded` writes), NULs included; false, changing "
          "nothing, when that fails or the bytes are not all "
          "text "
          "in `charset`.")
      .status("EntityDecode", &C::EntityDecode)
      .doc(
          "Decodes the HTML entities of the text, named (those of `Charset.HtmlDecodeToStr`) and numeric; "
          "true.")
      .status("PunyEncode", &C::PunyEncode)
      .doc(
          "Replaces the text by its Punycode (RFC 3492); false, changing nothing, when it cannot be encoded.")
      .status("PunyDecode", &C::PunyDecode)
      .doc(
          "Replaces Punycode (RFC 3492) by the text it stands for; false, changing nothing, when it is no "
          "Punycode.")
      .status("ToCRLF", &C::ToCRLF)
      .doc("Makes every line ending CR LF; true.")
      .status("ToLF", &C::ToLF)
      .doc("Makes every line ending LF; true.")
      .status("ToLowercase", &C::ToLowercase)
      .doc("Lowers the case of every letter, beyond ASCII too; true.")
      .status("ToUppercase", &C::ToUppercase)
      .doc("Raises the case of every letter, beyond ASCII too; true.")
      .status("Trim", &C::Trim)
      .doc("Removes white space from both ends; true.")
      .status("TrimInsideSpaces", &C::TrimInsideSpaces)
      .doc("Turns every run of white space, at the ends too, into one space; true.")
      .none("Obfuscate", &C::Obfuscate)
      .doc(
          "Replaces the text by a shuffled Base64 form of it, which hides it from a glance but is no "
          "encryption.")
      .none("Unobfuscate", &C::Unobfuscate)
      .doc("Reverses `Obfuscate`.")
      .topic("Files")
      .status("LoadFile", &C::LoadFile, {"path", "charset"})
      .failureReleases(&C::Clear)
      .doc(
          "Replaces the text by the file at `path`, read in `charset`, NULs included; false, leaving the "
          "builder empty, when it cannot be read or its bytes are not all text in `charset`.\n@param charset "
          "such "
          "as \"utf-8\" or \"windows-1252\"; with \"-verify\" after it, bytes "
          "that do not conform fail the load")
      .status("WriteFile", &C::WriteFile, {"path", "charset", "emitBom"})
      .doc(
          "Writes the text to the file at `path` in `charset`, with a byte order mark when `emitBom` is on; "
          "false when it cannot be written, or when the charset lacks a character, and then a file that was "
          "there is left as it was.")
      .status("WriteFileIfModified", &C::WriteFileIfModified, {"path", "charset", "emitBom"})
      .doc(
          "Writes the file as `WriteFile` does unless it already holds those bytes; writes nothing, and "
          "returns false, when the charset lacks a character.");
}

}  // namespace quorvan::js
