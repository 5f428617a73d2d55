/*
 * Exposes ClsCharset to scripts as `Charset`, a converter whose settings live on the object and
 * not in the arguments of each call. A script sets the source and target charsets and the handling
 * of characters that do not fit, then converts bytes, strings, files or HTML, and can look at the
 * last input and output afterwards. Those settings stay in force between calls, so one object used
 * for two jobs needs them set again. The checks and the calls that name a charset as an argument,
 * such as VerifyData and WriteStringToFile, take it from there.
 */
#include "basics/cls_charset.h"
#include "js/frame/module.h"

namespace quorvan::js {

// The kind of each entry tells scripts how to read a failure. A bytes result alone does not settle
// it: ConvertData can return a partly filled Buffer when it fails, while ConvertHtml returns an
// empty one. VerifyData and VerifyFile are tests, so false may be a plain answer, and
// LastMethodSuccess separates "not valid" from "could not check". CharsetToCodePage can use count,
// without a sign, because its value for an unknown name is 0. SetErrorBytes and SetErrorString are
// bound with none and give scripts no result to test. Properties that scripts may set take a
// getter and a setter, in that order.
void defineCharset(Module& module) {
  using C = ClsCharset;
  // SaveLast must be on before the conversion whose data is wanted, or the four Last properties
  // stay empty. LastInputAsHex shows 20 bytes as a line of eight two-byte groups and a second line
  // of two. ErrorAction 2 writes source bytes, not the character number: for é in UTF-8 the
  // reference holds C3 and A9, whereas EntityEncodeHex gives `&#xE9;`. Action 1 needs its bytes
  // from SetErrorBytes or SetErrorString, and action 6 needs AltToCharset. The text argument is
  // wrapped in content() for some entries, such as UpperCase and WriteStringToFile, but is a bare
  // name for UrlDecodeStr, HtmlDecodeToStr and SetErrorString; keep that difference when copying
  // an entry.
  module.plainClass<C>("Charset")
      .doc(
          "Converts bytes, strings, files and HTML pages from `FromCharset` to `ToCharset`, and checks that "
          "bytes conform to a charset. The tables are built in; a name may be any that docs/charsets.md "
          "lists.")
      .logProperties()
      .topic("Choosing the charsets")
      .property("FromCharset", &C::get_FromCharset, &C::put_FromCharset)
      .doc(
          "The charset that the input is in; \"utf-8\" by default. A name that is not known leaves it "
          "unchanged, and every conversion from it fails, naming it, until a known name is set.")
      .property("ToCharset", &C::get_ToCharset, &C::put_ToCharset)
      .doc(
          "The charset of the output; \"utf-8\" by default. A name that is not known leaves it unchanged, "
          "and "
          "every conversion to it fails, naming it, until a known name is set.")
      .count("CharsetToCodePage", &C::CharsetToCodePage, {"charsetName"})
      .doc(
          "The code page number of `charsetName`, such as 65001 for \"utf-8\"; 0 when the name is not known.")
      .text("CodePageToCharset", &C::CodePageToCharset, {"codePage"})
      .doc("The usual name of the charset with the number `codePage`; null when there is none.")
      .topic("When text does not fit")
      .property("ErrorAction", &C::get_ErrorAction, &C::put_ErrorAction)
      .doc(
          "What stands in for invalid input, or for a character that `ToCharset` lacks (one that it would "
          "hold only as a look-alike, such as a no-break space as a blank or the yen sign as a backslash in "
          "shift_jis, among them): 0 nothing (the "
          "default), 1 the bytes of `SetErrorBytes`, 2 `&#x`, the source bytes in hex and `;`, 6 the "
          "character in `AltToCharset`, 7 the source bytes as they stand (which need not be valid text in "
          "`ToCharset`), 8 for a single invalid byte the character of the same number. Any other number acts "
          "as 0. Invalid input, also between two charsets that are the same, does not fail a conversion, but "
          "the log names both charsets and says that input was dropped or substituted.")
      .property("AltToCharset", &C::get_AltToCharset, &C::put_AltToCharset)
      .doc(
          "The charset in which `ErrorAction` 6 writes a character that `ToCharset` lacks; empty until set. "
          "A name that is not known leaves it unchanged.")
      .none("SetErrorBytes", &C::SetErrorBytes, {"bytes"})
      .doc(
          "Sets the bytes that `ErrorAction` 1 writes, at most the first 100. Into a UTF-16 or UTF-32 "
          "`ToCharset`, bytes that are not whole characters there are taken as UTF-8 text and written in its "
          "form (`?` gives `3F 00` in utf-16le); bytes that are not UTF-8 either write nothing.")
      .none("SetErrorString", &C::SetErrorString, {"text", "charset"})
      .doc(
          "Sets the bytes that `ErrorAction` 1 writes to `text` encoded in `charset`, at most the first 100; "
          "to none when `charset` lacks a character of `text`, or holds one only as a look-alike.")
      .topic("Converting data")
      .bytes("ConvertData", &C::ConvertData, {"data"})
      .doc(
          "`data` converted from `FromCharset` to `ToCharset`. When the target lacks a character (a "
          "look-alike is never written for one), or there is no converter, it fails, and the Buffer holds "
          "what could be converted. Input whose every second "
          "byte is zero is taken for UTF-16 when `FromCharset` is a byte charset written in lower case.")
      .bytes("ConvertFromUnicode", &C::ConvertFromUnicode, {content("text")})
      .doc(
          "`text` in `ToCharset`; fails, keeping what could be converted, when the target lacks a character. "
          "Under \"utf-16\" or \"utf-32\" a text that begins with U+FEFF gets a byte order mark before it, "
          "which readers of those names would otherwise take it for; other text is written without one.")
      .bytes("ConvertFromUtf16", &C::ConvertFromUtf16, {"data"})
      .doc(
          "The UTF-16LE bytes of `data`, in which a U+FEFF first is a character, converted to `ToCharset` "
          "as `ConvertFromUnicode` converts a text; fails, keeping what could be converted, when the target "
          "lacks a character.")
      .bytes("ConvertToUtf16", &C::ConvertToUtf16, {"data"})
      .doc(
          "`data` converted from `FromCharset` to UTF-16LE, without a byte order mark; a big-endian mark in "
          "UTF-16 input is heeded. Under a name that says the byte order (\"utf-16le\", \"utf-16be\", "
          "\"utf-32le\", \"utf-32be\") the input has no mark: a U+FEFF that begins it is a character. "
          "Fails, keeping what could be converted, when there is no converter.")
      .text("ConvertToUnicode", &C::ConvertToUnicode, {"data"})
      .doc(
          "`data` read in `FromCharset` as a string, NULs included, its mark read as `ConvertToUtf16` reads "
          "it; null when it cannot be converted.")
      .text("UpperCase", &C::UpperCase, {content("text")})
      .doc("`text` in upper case, one character at a time, beyond ASCII too.")
      .text("LowerCase", &C::LowerCase, {content("text")})
      .doc("`text` in lower case, one character at a time, beyond ASCII too.")
      .text("UrlDecodeStr", &C::UrlDecodeStr, {"text"})
      .doc("`text` with its `%XX` escapes read as windows-1252 characters and `+` as a blank.")
      .topic("Checking")
      .test("VerifyData", &C::VerifyData, {"charset", "data"})
      .doc(
          "Whether `data` is valid in `charset`, as the converters and readers read it (in utf-8, a whole "
          "pair of encoded surrogates is valid, a lone one is not): the result is the answer, and "
          "`LastMethodSuccess` stays true when the bytes are not valid. A name that is not known fails the "
          "call.")
      .test("VerifyFile", &C::VerifyFile, {"charset", "path"})
      .doc(
          "Whether the file at `path` is valid in `charset`, read in chunks; false too, with "
          "`LastMethodSuccess` false, when the name is not known or the file cannot be read.")
      .topic("Files")
      .status("ConvertFile", &C::ConvertFile, {"inPath", "outPath"})
      .doc(
          "Converts the file at `inPath` from `FromCharset` to `ToCharset` into `outPath`, which may be the "
          "same, with the byte order mark of a Unicode target. A mark in the input is dropped, and a "
          "character that the target lacks is only logged. False when a file cannot be read or written, or "
          "there is no converter; `outPath` then stays as it was.")
      .status("ConvertFileNoPreamble", &C::ConvertFileNoPreamble, {"inPath", "outPath"})
      .doc("As `ConvertFile`, without writing a byte order mark.")
      .bytes("ReadFile", &C::ReadFile, {"path"})
      .doc("The bytes of the file at `path`; an empty Buffer when it cannot be read.")
      .text("ReadFileToString", &C::ReadFileToString, {"path", "charset"})
      .doc(
          "The file at `path` read in `charset`, NULs included; null when it cannot be read, `charset` has "
          "no converter, or its bytes are not all text in `charset`.\n@param charset such as \"utf-8\" or "
          "\"shift_jis\"; with \"-verify\" after it, "
          "bytes that do not conform fail the read")
      .status("WriteFile", &C::WriteFile, {"path", "data"})
      .doc("Writes `data` to the file at `path`, replacing it; false when it cannot be written.")
      .status("WriteStringToFile", &C::WriteStringToFile, {content("text"), "path", "charset"})
      .doc(
          "Writes `text` in `charset` to the file at `path`; false, writing nothing, when the charset is not "
          "known, has no converter or lacks a character of `text`, and when the file cannot be written.")
      .topic("HTML")
      .bytes("ConvertHtml", &C::ConvertHtml, {"data"})
      .doc(
          "The HTML page in `data` converted to `ToCharset`, with its META tag changed to say so. The page's "
          "own declaration, else `FromCharset`, gives its charset. An empty Buffer when there is no "
          "converter, when the page holds bytes that are not text in its charset, or when `ToCharset` lacks "
          "one of its characters; the log names the charset and the first byte or character that does not "
          "go.")
      .status("ConvertHtmlFile", &C::ConvertHtmlFile, {"inPath", "outPath"})
      .doc(
          "Converts the HTML file at `inPath` as `ConvertHtml` does, into `outPath`; false, writing "
          "nothing, where `ConvertHtml` fails, and for an empty file.")
      .text("GetHtmlCharset", &C::GetHtmlCharset, {"data"})
      .doc(
          "The charset in which a browser decodes the HTML in `data`: the one that its first META element "
          "declares, else the first META tag that begins in its first 1,024 bytes (read to its end) outside "
          "a comment and another tag's "
          "attributes (in a script, a style, a textarea or a title too), else the encoding of the XML "
          "declaration that opens it; null when there is none. A UTF-16 or UTF-32 declaration, a name that "
          "no charset known here goes by, and a transfer encoding (\"base64\", \"hex\", "
          "\"quoted-printable\"), are passed over.")
      .text("GetHtmlFileCharset", &C::GetHtmlFileCharset, {"path"})
      .doc("As `GetHtmlCharset`, for the HTML file at `path`; null too when it cannot be read.")
      .bytes("HtmlEntityDecode", &C::HtmlEntityDecode, {"data"})
      .doc(
          "The HTML in `data`, read in `FromCharset` (windows-1252 when it does not conform), with its named "
          "and numeric entities decoded, in `ToCharset`; an empty Buffer when `ToCharset` has no converter "
          "or lacks a character of the decoded text, which the log names with the charset. The named "
          "entities are those of `HtmlDecodeToStr`.")
      .status("HtmlEntityDecodeFile", &C::HtmlEntityDecodeFile, {"inPath", "outPath"})
      .doc(
          "Decodes the entities of the HTML file at `inPath`, read in the charset it declares or else "
          "`FromCharset`, into `outPath` in `ToCharset` with the byte order mark of a Unicode target. Bytes "
          "that are no text in the charset it is read in are dropped, and `LastErrorText` names the charset "
          "and gives the offset of the first. False, "
          "writing nothing, where `ToCharset` lacks a character of the decoded text, and when a file cannot "
          "be read or written. The named entities are those of `HtmlDecodeToStr`.")
      .text("HtmlDecodeToStr", &C::HtmlDecodeToStr, {"text"})
      .doc(
          "`text` with its named and numeric HTML entities decoded. The names are `&apos;` and HTML 4's for "
          "the characters of windows-1252 (all but `&fnof;`); `&nbsp;` and the spacing and joining names "
          "(`&ensp;`, `&zwnj;`...) give a plain blank, and a name for any other character (`&hearts;`, "
          "`&rarr;`, `&Omega;`) stays as written.")
      .text("EntityEncodeDec", &C::EntityEncodeDec, {content("text")})
      .doc("`text` with every character beyond ASCII written as a decimal reference such as `&#233;`.")
      .text("EntityEncodeHex", &C::EntityEncodeHex, {content("text")})
      .doc("`text` with every character beyond ASCII written as a hex reference such as `&#xE9;`.")
      .topic("The last conversion")
      .property("SaveLast", &C::get_SaveLast, &C::put_SaveLast)
      .doc("Whether conversions keep their input and output for the four properties below; false by default.")
      .property("LastInputAsHex", &C::get_LastInputAsHex)
      .doc(
          "The input of the last conversion in hex, two bytes to a group and 16 to a line; empty unless "
          "`SaveLast`.")
      .property("LastInputAsQP", &C::get_LastInputAsQP)
      .doc("The input of the last conversion in quoted-printable on one line; empty unless `SaveLast`.")
      .property("LastOutputAsHex", &C::get_LastOutputAsHex)
      .doc("The output of the last conversion, as `LastInputAsHex` shows the input.")
      .property("LastOutputAsQP", &C::get_LastOutputAsQP)
      .doc("The output of the last conversion, as `LastInputAsQP` shows the input.");
}

}  // namespace quorvan::js
