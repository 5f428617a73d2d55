/*
 * Registers the JavaScript class BinData, a growing byte buffer that other operations can fill and
 * read without copying the bytes into JavaScript. The Load members replace the content, the Append
 * members add at the end, and the Get members give copies or encoded text and leave the buffer
 * alone. Since the object keeps no log, the chain asks for `lastMethodSuccess` in place of the
 * `logProperties` that the other classes here use, and a script learns of a failure only from the
 * result or that property.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

// Reads past the end are treated in two ways. With 10 bytes held, GetBinaryChunk(8, 5) gives the 2
// bytes that are left, while GetTextChunk(8, 5, "utf-8") gives null, because its range must lie
// wholly inside. Unknown encodings differ too: GetEncoded falls back to Base64, but
// GetEncodedChunk gives null, so a misspelt name can pass unnoticed in the first and not in the
// second. RemoveChunk shortens the buffer, so offsets after the removed part move down by the
// number of bytes taken out.
void defineBinData(Module& module) {
  using C = ClsBinData;
  // The three Load members name Clear in `failureReleases`; the Append members have no such call,
  // as a failed append must not cost the bytes already held. `content` wraps a text that is data,
  // while a charset or encoding stays a plain name. Integer example: 66051 is 0x00010203, so
  // AppendInt4 adds 00 01 02 03, or 03 02 01 00 with `littleEndian`, and AppendInt2 keeps only 02
  // 03. AppendPadded counts encoded bytes, not characters: "abc" in UTF-8 with a `fieldLen` of 5
  // gets two padding bytes, and with 2 it is refused.
  module.plainClass<C>("BinData")
      .doc(
          "Bytes that stay inside the library, so that they pass from one operation to the next without a "
          "trip through JavaScript. It keeps no log: a failure shows only in the result. Offsets count bytes "
          "from 0.")
      .lastMethodSuccess()
      .topic("Loading and saving")
      .status("LoadBinary", &C::LoadBinary, {"bytes"})
      .failureReleases(&C::Clear)
      .doc("Replaces the bytes by `bytes`; true.")
      .status("LoadEncoded", &C::LoadEncoded, {"encoded", "encoding"})
      .failureReleases(&C::Clear)
      .doc(
          "Replaces the bytes by those that `encoded` holds in `encoding`, such as \"base64\" or \"hex\"; "
          "false when it cannot be decoded. An unknown encoding means Base64.")
      .status("LoadFile", &C::LoadFile, {"path"})
      .failureReleases(&C::Clear)
      .doc("Replaces the bytes by the file at `path`; false, leaving none, when it cannot be read.")
      .status("WriteFile", &C::WriteFile, {"path"})
      .doc("Writes the bytes to the file at `path`, replacing it; false when it cannot be written.")
      .status("Clear", &C::Clear)
      .doc("Removes every byte; true.")
      .status("SecureClear", &C::SecureClear)
      .doc("Removes every byte and overwrites the memory that held them; true.")
      .topic("Appending")
      .status("AppendBinary", &C::AppendBinary, {"bytes"})
      .doc("Appends `bytes`; true.")
      .status("AppendBd", &C::AppendBd, {"other"})
      .doc("Appends the bytes of `other`; true.")
      .status("AppendByte", &C::AppendByte, {"value"})
      .doc("Appends one byte, 0 to 255; a value outside appends 255. True.")
      .status("AppendInt2", &C::AppendInt2, {"value", "littleEndian"})
      .doc("Appends the low 16 bits of `value`, most significant byte first unless `littleEndian`; true.")
      .status("AppendInt4", &C::AppendInt4, {"value", "littleEndian"})
      .doc("Appends `value` in 32 bits, most significant byte first unless `littleEndian`; true.")
      .status("AppendString", &C::AppendString, {content("text"), "charset"})
      .doc(
          "Appends `text` in `charset`, such as \"utf-8\", without a byte order mark, even under a "
          "`bom:` prefix, unless under \"utf-16\" or \"utf-32\" the text begins with U+FEFF (`AppendBom` "
          "appends the mark); false when the charset is not known or lacks a "
          "character of "
          "`text`, appending nothing then.")
      .status("AppendSb", &C::AppendSb, {"sb", "charset"})
      .doc("Appends the text of `sb` as `AppendString` appends a text.")
      .status("AppendBom", &C::AppendBom, {"charset"})
      .doc(
          "Appends the byte order mark of `charset`, such as \"utf-8\" or \"utf-16\", and nothing for a "
          "charset that has none; false when it is not known.")
      .status("AppendPadded", &C::AppendPadded, {content("text"), "charset", "padWithSpace", "fieldLen"})
      .doc(
          "Appends `text` in `charset` as a field of `fieldLen` bytes, padded with spaces, or with zero "
          "bytes when `padWithSpace` is off; false, appending nothing, when it does not fit, the charset is "
          "not known or lacks a character.")
      .status("AppendEncoded", &C::AppendEncoded, {"encoded", "encoding"})
      .doc(
          "Appends the bytes that `encoded` holds in `encoding`, such as \"base64\" or \"hex\"; false when "
          "it cannot be decoded. An unknown encoding means Base64.")
      .status("AppendEncodedSb", &C::AppendEncodedSb, {"sb", "encoding"})
      .doc("Appends the bytes that the text of `sb` holds in `encoding`, as `AppendEncoded` does.")
      .topic("Reading")
      .property("NumBytes", &C::get_NumBytes)
      .doc("The number of bytes.")
      .bytes("GetBinary", &C::GetBinary)
      .doc("A copy of the bytes.")
      .bytes("GetBinaryChunk", &C::GetBinaryChunk, {"offset", "numBytes"})
      .doc(
          "A copy of `numBytes` bytes from `offset`, fewer at the end, all that follow for a negative count; "
          "an empty Buffer when `offset` is negative or not below `NumBytes`.")
      .text("GetString", &C::GetString, {"charset"})
      .doc(
          "The bytes read as text in `charset`, every one of them, NULs at the end included; UTF-8 when the "
          "name is not known; null when the charset cannot be converted or the bytes are not all text in it.")
      .text("GetTextChunk", &C::GetTextChunk, {"startIndex", "numBytes", "charset"})
      .doc(
          "`numBytes` bytes from `startIndex` read as `GetString` reads them, so a field padded with NULs "
          "keeps its padding; null when the range does not lie inside the bytes.")
      .text("GetEncoded", &C::GetEncoded, {"encoding"})
      .doc("The bytes in `encoding`, such as \"base64\" or \"hex\"; Base64 for an unknown encoding.")
      .text("GetEncodedChunk", &C::GetEncodedChunk, {"offset", "numBytes", "encoding"})
      .doc(
          "The bytes that `GetBinaryChunk` gives, in `encoding`; null when `offset` is negative or not below "
          "`NumBytes`, or the encoding is not an exact name such as \"base64\", \"hex\" or \"qp-N\".")
      .status("GetEncodedSb", &C::GetEncodedSb, {"encoding", "sb"})
      .doc("Appends `GetEncoded` to `sb`; true.")
      .test("ContentsEqual", &C::ContentsEqual, {"other"})
      .doc("Whether the bytes equal those of `other`.")
      .count("FindString", &C::FindString, {content("text"), "startIndex", "charset"})
      .doc(
          "The offset of the first occurrence of `text` from `startIndex` on, the text in `charset`, or in "
          "windows-1252 or UTF-8 when that cannot hold it; -1 when there is none.")
      .topic("Removing")
      .status("RemoveChunk", &C::RemoveChunk, {"offset", "numBytes"})
      .doc(
          "Removes `numBytes` bytes from `offset`, fewer at the end, and nothing from an offset past the "
          "end; false only for a negative offset.");
}

}  // namespace quorvan::js
