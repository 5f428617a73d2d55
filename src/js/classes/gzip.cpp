/*
 * Publishes gzip compression to JavaScript as the class `Gzip`, declared as one chain that binds
 * script names to methods of `ClsGzip`. The header properties are state shared by the calls on an
 * object: examining or uncompressing fills them, and a later compression writes what they then
 * hold. Set them before compressing, and read them after examining or uncompressing. Data can come
 * from files, memory, text or a `binData` object and leave in any of several forms, while the
 * text-form group takes and returns encoded strings. The bin data and date-time headers serve the
 * members that pass such objects, like `CompressBd` and `SetDt`.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "compress/cls_gzip.h"
#include "js/frame/module.h"

namespace quorvan::js {

// The builder call chosen for a method sets how failure reaches the script: `status` gives false,
// `bytes` an empty Buffer and `text` null. Keep that in mind when adding a member. Uncompressing
// gzip data that holds zero bytes also gives an empty Buffer, so `UncompressMemory` alone can't
// tell that from failure; a compressed result has no such doubt, since even empty input yields a
// gzip header and trailer. `withAsync` is given per method: the file, memory and `binData`
// conversions carry it, while the header calls, the text forms, `ReadFile` and `WriteFile` go
// without.
void defineGzip(Module& module) {
  using C = ClsGzip;
  // Header values carry over between calls: after `ExamineFile` reads a comment, the next
  // `CompressMemory` on that object writes the same comment unless it is changed. `CompressFile`
  // replaces `Filename` and the time with those of its input, so a value from `SetDt` matters for
  // memory and text input. With folders as `outPath`, "notes.txt" becomes "notes.txt.gz", and
  // uncompressing drops the last suffix to give "notes.txt" again. A `CompressionLevel` of 12
  // becomes 9, and -3 becomes 0. `DeflateStringENC` output has no gzip header, so it pairs with
  // `InflateStringENC`, not `UncompressStringENC`. `content` wraps only the text to be compressed.
  module.eventClass<C>("Gzip")
      .doc(
          "Gzip files (RFC 1952) to and from files, memory and text. The properties are the fields of a "
          "member's header: compressing writes them, and uncompressing or examining replaces them.")
      .logProperties()
      .heartbeatMs()
      .abortCurrent()
      .loadTaskCaller()
      .topic("The header")
      .property("Comment", &C::get_Comment, &C::put_Comment)
      .doc(
          "The header's comment, written in ANSI; empty by default. A comment set here with a character that "
          "Windows-1252 lacks fails the compression, naming the charset. A read comment is taken as UTF-8 "
          "where its bytes beyond ASCII are UTF-8, and otherwise as Windows-1252; where they are neither, it "
          "reads null, the log says so, the data is still uncompressed, and a later compression writes the "
          "same bytes.")
      .property("ExtraData", &C::get_ExtraData, &C::put_ExtraData)
      .doc("The bytes of the header's extra field; empty by default.")
      .property("Filename", &C::get_Filename, &C::put_Filename)
      .doc(
          "The file name that the header stores, in ANSI. Compressing a file sets it to the file's path (or "
          "to the stored name that `CompressFile2` takes); empty by default. A file's path that Windows-1252 "
          "cannot hold is stored in UTF-8, as gzip stores it; a name set here or given to `CompressFile2` "
          "with a character that Windows-1252 lacks fails the compression, naming the charset. A read name "
          "is taken as UTF-8 where its bytes beyond ASCII are UTF-8, and otherwise as Windows-1252; where "
          "they are neither, it reads null, the log says so, the data is still uncompressed "
          "(`UncompressFile` "
          "then names its output after the input), and a later compression writes the same bytes.")
      .property("LastModStr", &C::get_LastModStr, &C::put_LastModStr)
      .doc(
          "The header's modification time, as an RFC 822 date in local time. Compressing a file takes the "
          "file's time; a text that is not a date sets the zero time.")
      .object("GetDt", &C::GetDt)
      .doc("The header's modification time, as a `QvDateTime`.")
      .status("SetDt", &C::SetDt, {"dateTime"})
      .doc("Sets the modification time that the next compression writes into the header.")
      .status("ExamineFile", &C::ExamineFile, {"path"})
      .doc(
          "Reads the header of the first member of the gzip file at `path` into the properties, without "
          "uncompressing; false when it is not gzip.")
      .status("ExamineMemory", &C::ExamineMemory, {"data"})
      .doc(
          "Reads the header of the first member of the gzip data in `data` into the properties; false when "
          "it "
          "is not gzip.")
      .topic("Compressing")
      .property("CompressionLevel", &C::get_CompressionLevel, &C::put_CompressionLevel)
      .doc(
          "Deflate level from 0 (stored) to 9 (smallest and slowest); 6 by default. Values outside are "
          "clamped.")
      .status("CompressBd", &C::CompressBd, {"binData"}, withAsync)
      .doc("Replaces the bytes of `binData` with their gzip form; on failure they stay as they were.")
      .status("CompressFile", &C::CompressFile, {"inPath", "outPath"}, withAsync)
      .doc(
          "Compresses the file at `inPath` into a gzip file at `outPath`, or into `inPath` plus \".gz\" "
          "inside "
          "`outPath` when that is a folder. The header keeps the file's path and time.")
      .status("CompressFile2", &C::CompressFile2, {"inPath", "storedName", "outPath"}, withAsync)
      .doc("As `CompressFile`, with `storedName` as the name in the header.")
      .bytes("CompressFileToMem", &C::CompressFileToMem, {"inPath"}, withAsync)
      .doc("The gzip form of the file at `inPath`; an empty Buffer on failure.")
      .bytes("CompressMemory", &C::CompressMemory, {"data"}, withAsync)
      .doc("The gzip form of `data`; an empty Buffer on failure.")
      .status("CompressMemToFile", &C::CompressMemToFile, {"data", "outPath"}, withAsync)
      .doc("Writes the gzip form of `data` to the file at `outPath`.")
      .bytes("CompressString", &C::CompressString, {content("text"), "charset"}, withAsync)
      .doc("The gzip form of `text` encoded in `charset`, such as \"utf-8\"; an empty Buffer on failure.")
      .status("CompressStringToFile", &C::CompressStringToFile, {content("text"), "charset", "outPath"},
              withAsync)
      .doc("Writes the gzip form of `text`, encoded in `charset`, to the file at `outPath`.")
      .topic("Uncompressing")
      .property("UseCurrentDate", &C::get_UseCurrentDate, &C::put_UseCurrentDate)
      .doc(
          "When true, a file that uncompressing writes keeps the current time instead of the header's; false "
          "by default.")
      .status("UncompressBd", &C::UncompressBd, {"binData"}, withAsync)
      .doc(
          "Replaces the gzip bytes of `binData` with what they hold, all members joined; on failure they "
          "stay "
          "as they were.")
      .status("UncompressFile", &C::UncompressFile, {"inPath", "outPath"}, withAsync)
      .doc(
          "Uncompresses the gzip file at `inPath` into the file at `outPath`, which takes the header's time. "
          "When `outPath` is a folder, the file in it is named after `inPath` without its last suffix. Every "
          "member is read before the file takes its name: false, with no file written and an existing one "
          "left as it was, when one cannot be read. An empty `outPath` takes the name in the header as "
          "`UncompressMemToFile` does. A pipe at `outPath` that nobody reads fails at once with a log line.")
      .bytes("UncompressFileToMem", &C::UncompressFileToMem, {"inPath"}, withAsync)
      .doc("What the gzip file at `inPath` holds; an empty Buffer on failure.")
      .text("UncompressFileToString", &C::UncompressFileToString, {"inPath", "charset"}, withAsync)
      .doc(
          "What the gzip file at `inPath` holds, read as text in `charset`, NULs included; null on failure, "
          "and when the bytes are not all text in the charset, with the charset named in `LastErrorText`.")
      .bytes("UncompressMemory", &C::UncompressMemory, {"data"}, withAsync)
      .doc("What the gzip data in `data` holds, all members joined; an empty Buffer on failure.")
      .status("UncompressMemToFile", &C::UncompressMemToFile, {"data", "outPath"}, withAsync)
      .doc(
          "Uncompresses the gzip data in `data` into the file at `outPath`. An empty `outPath` takes the "
          "last part of the name in the header, in the current folder, where a link at that name is replaced "
          "and "
          "never written through; else \"ungzip.dat\". It fails as `UncompressFile` does, "
          "with no file written.")
      .text("UncompressString", &C::UncompressString, {"data", "charset"}, withAsync)
      .doc(
          "What the gzip data in `data` holds, read as text in `charset` (windows-1252 when empty, as "
          "`CompressString` writes), NULs included; null on failure, "
          "and when the bytes are not all text in the charset, with the charset named in `LastErrorText`.")
      .status("UnTarGz", &C::UnTarGz, {"inPath", "untarRoot", "noAbsolute"}, withAsync)
      .doc(
          "Extracts the .tar.gz file at `inPath` below the folder `untarRoot`. With `noAbsolute`, the "
          "leading "
          "'/' of a member's name is dropped. False when the archive is damaged or a member could not be "
          "written.")
      .topic("Text forms")
      .text("CompressStringENC", &C::CompressStringENC, {content("text"), "charset", "encoding"})
      .doc(
          "The gzip form of `text` encoded in `charset`, as text in `encoding`, such as \"base64\" or "
          "\"hex\"; "
          "null on failure.")
      .text("UncompressStringENC", &C::UncompressStringENC, {"encodedData", "charset", "encoding"})
      .doc(
          "Decodes `encodedData` from `encoding`, uncompresses the gzip data, and reads the result as text "
          "in `charset`, NULs included; null on failure, and when the bytes are not all text in the "
          "charset, with the charset named in `LastErrorText`.")
      .text("DeflateStringENC", &C::DeflateStringENC, {content("text"), "charset", "encoding"})
      .doc(
          "The raw deflate form, without a gzip header, of `text` encoded in `charset`, as text in "
          "`encoding`; "
          "null on failure.")
      .text("InflateStringENC", &C::InflateStringENC, {"encodedData", "charset", "encoding"})
      .doc(
          "Decodes `encodedData` from `encoding`, inflates the raw deflate data, and reads the result as "
          "text in `charset`, NULs included; null on failure, and when the bytes are not all text in the "
          "charset, with the charset named in `LastErrorText`.")
      .text("Encode", &C::Encode, {"data", "encoding"})
      .doc("`data` as text in `encoding`, such as \"base64\", \"hex\" or \"quoted-printable\".")
      .bytes("Decode", &C::Decode, {"encodedData", "encoding"})
      .doc("The bytes of `encodedData`, read in `encoding`; an empty Buffer when it does not decode.")
      .text("XfdlToXml", &C::XfdlToXml, {"xfdl"})
      .doc(
          "The XML document inside an XFDL form: its first line names the encoding, and the base64 that "
          "follows is gzip or asc-gzip blocks. Null when it cannot be read.")
      .topic("Files")
      .bytes("ReadFile", &C::ReadFile, {"path"})
      .doc("The bytes of the file at `path`; an empty Buffer when it cannot be read.")
      .status("WriteFile", &C::WriteFile, {"path", "data"})
      .doc("Writes `data` to the file at `path`, replacing what was there.");
}

}  // namespace quorvan::js
