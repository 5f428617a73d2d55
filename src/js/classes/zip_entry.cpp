/*
 * Exposes ClsZipEntry to scripts as ZipEntry, through one chained declaration that pairs script
 * names with getters, setters and methods and attaches their docs. The entry's data and settings
 * stay in the C++ object and its Zip; nothing is stored here. The declaration runs from what
 * describes an entry, through walking to its neighbours and the settings for writing it, to the
 * members that change or read its content. The members that may have to decompress content carry
 * withAsync, while those that replace it outright or copy the stored bytes do not.
 */
#include "archive/zip/cls_zip_entry.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

// The registering call chosen for a member goes with what a script sees on failure: by their docs,
// status members give false, text and object members null, and bytes members an empty Buffer.
// Changing the kind of a member therefore changes what scripts have to test for. A property
// declared with a getter alone is read-only, and an assignment to it does nothing and throws
// nothing, because setProperty returns as soon as it finds no setter.
void defineZipEntry(Module& module) {
  using C = ClsZipEntry;
  // Order matters in this chain: a doc belongs to the declaration just before it, and a topic
  // heads the members that follow. Names in braces stand in the order of the C++ parameters, since
  // Arguments::convert picks the name by index. For UnzipToSb, null as the second argument is thus
  // reported as "The argument charset of UnzipToSb takes a string, not null", while a wrong third
  // argument gives only "Null object argument". Swapping two names would compile and blame the
  // wrong argument.
  module.eventClass<C>("ZipEntry")
      .doc(
          "One entry of a `Zip`, which the `Zip`'s methods return. Once the entry is deleted, or the archive "
          "closed or opened anew, its properties read as zero or empty and its methods fail.")
      .logProperties()
      .heartbeatMs()
      .loadTaskCaller()
      .topic("What it is")
      .property("FileName", &C::get_FileName, &C::put_FileName)
      .doc(
          "The entry's name in the archive, with '/' between folders. Setting it renames the entry; a '\\' "
          "becomes '/'.")
      .property("FileNameHex", &C::get_FileNameHex)
      .doc(
          "The bytes of the name as the archive stores them, in upper-case hex; those of `FileName` in UTF-8 "
          "once it is new or renamed.")
      .property("Comment", &C::get_Comment, &C::put_Comment)
      .doc("The entry's comment; empty by default.")
      .property("EntryID", &C::get_EntryID)
      .doc("A number for the entry that stays the same while it is in its `Zip`, for `Zip.GetEntryByID`.")
      .property("EntryType", &C::get_EntryType)
      .doc(
          "Where its data comes from: 0 an opened archive, 1 a file or folder on disk, 2 memory, 4 a folder "
          "from `AppendNewDir` or `AppendOneFileOrDir`.")
      .property("IsDirectory", &C::get_IsDirectory)
      .doc("Whether the entry is a folder.")
      .property("UncompressedLength", &C::get_UncompressedLength)
      .doc(
          "The size of the data in bytes, as a 32-bit number: sizes from 2 GiB on do not fit, and "
          "`UncompressedLength64` holds any size.")
      .property("UncompressedLength64", &C::get_UncompressedLength64)
      .doc("The size of the data in bytes. For a file added from disk, its size when it was added.")
      .property("CompressedLength", &C::get_CompressedLength)
      .doc("The size of the stored data in bytes, as a 32-bit number; `CompressedLength64` holds any size.")
      .property("CompressedLength64", &C::get_CompressedLength64)
      .doc(
          "The size of the stored data in bytes, encryption included. Until the archive is written, that of "
          "an added entry is its uncompressed size.")
      .property("Crc", &C::get_Crc)
      .doc(
          "The CRC-32 of the data that the archive records, as a signed number (use `>>> 0` for the unsigned "
          "value); 0 for a file on disk until it is written, and for a WinZip AES entry that records none.")
      .property("IsAesEncrypted", &C::get_IsAesEncrypted)
      .doc("Whether the stored data is encrypted with WinZip AES.")
      .property("EncryptionKeyLen", &C::get_EncryptionKeyLen)
      .doc("The AES key length in bits, 128, 192 or 256; 0 when the entry is not AES-encrypted.")
      .property("FileDateTimeStr", &C::get_FileDateTimeStr, &C::put_FileDateTimeStr)
      .doc(
          "The modification time as an RFC 822 date in local time. A text that is not such a date changes "
          "nothing.")
      .object("GetDt", &C::GetDt)
      .doc("The modification time, as a `QvDateTime`; null when the entry is gone.")
      .none("SetDt", &C::SetDt, {"time"})
      .doc("Sets the modification time that the archive and extracted files get.")
      .topic("Walking")
      .object("NextEntry", &C::NextEntry)
      .doc("The entry after this one in its `Zip`; null after the last.")
      .object("NextMatchingEntry", &C::NextMatchingEntry, {"pattern"})
      .doc(
          "The next entry after this one whose name matches `pattern`, in any case; null when none "
          "does.\n@param pattern A name in which '*' stands for any run of characters, '/' included.")
      .topic("How it is written")
      .property("CompressionMethod", &C::get_CompressionMethod, &C::put_CompressionMethod)
      .doc(
          "The ZIP method number: 0 stored, 8 deflate (the default), 12 bzip2, 14 LZMA, 98 PPMd; an opened "
          "entry may also have 1, 6 or 9, which are written as deflate. Another number fails the write.")
      .property("CompressionLevel", &C::get_CompressionLevel, &C::put_CompressionLevel)
      .doc(
          "The level from 0 (stored) to 9 (smallest); 6, the default, follows `Zip.SetCompressionLevel`. "
          "Values outside are clamped.")
      .property("TextFlag", &C::get_TextFlag, &C::put_TextFlag)
      .doc(
          "Whether the archive marks the entry as text; false unless set or read so. When never set, the "
          "`Zip`'s `TextFlag` is written.")
      .topic("Changing the data")
      .status("ReplaceData", &C::ReplaceData, {"data"})
      .doc("Makes a copy of `data` the entry's content; false for a folder or an entry that is gone.")
      .status("ReplaceString", &C::ReplaceString, {content("text"), "charset"})
      .doc(
          "Makes `text`, encoded in `charset` such as \"utf-8\", the entry's content; false for a folder, "
          "and when the charset cannot carry the text (which `LastErrorText` names), the content as it was.")
      .status("AppendData", &C::AppendData, {"data"}, withAsync)
      .doc(
          "Adds `data` to the end of the entry's content, which is uncompressed first; false when that fails "
          "or the entry is a folder.")
      .status("AppendString", &C::AppendString, {content("text"), "charset"}, withAsync)
      .doc(
          "Adds `text`, encoded in `charset` such as \"utf-8\", to the end of the entry's content; false, "
          "adding nothing, when the charset cannot carry the text, which `LastErrorText` names.")
      .topic("Reading the data")
      .bytes("Inflate", &C::Inflate, {}, withAsync)
      .doc(
          "The entry's content, uncompressed, decrypted with `Zip.DecryptPassword`, and checked against its "
          "size, CRC and authentication code; an empty Buffer on failure.")
      .status("UnzipToBd", &C::UnzipToBd, {"data"}, withAsync)
      .doc(
          "Adds the content that `Inflate` gives to the end of the bytes in `data`; on failure they stay as "
          "they were.")
      .text("UnzipToString", &C::UnzipToString, {"lineEndings", "charset"}, withAsync)
      .doc(
          "The content read as text in `charset`, such as \"utf-8\", NULs included; null on failure, and "
          "when "
          "the bytes are not all text in the charset, which `LastErrorText` names.\n@param "
          "lineEndings 0 leaves them, 1 turns CR LF into LF, 2 ends every line in CR LF.")
      .status("UnzipToSb", &C::UnzipToSb, {"lineEndings", "charset", "builder"}, withAsync)
      .doc(
          "Adds the content, read as `UnzipToString` reads it, to the end of `builder`; false, adding "
          "nothing, when it is not all text in the charset.\n@param lineEndings "
          "0 leaves them, 1 turns CR LF into LF, 2 ends every line in CR LF.")
      .status("UnzipToStream", &C::UnzipToStream, {"stream"}, withAsync)
      .doc(
          "Writes the content into `stream`, to be read from it. The bytes pass on as they are decoded: "
          "trust them only once this has returned true.")
      .status("Extract", &C::Extract, {"directory"}, withAsync)
      .doc(
          "Writes the entry below `directory` with its path, making the folders that are missing, and "
          "replaces a file that is there whatever `Zip.OverwriteExisting` says. False when it cannot be "
          "written or its data is damaged.")
      .status("ExtractInto", &C::ExtractInto, {"directory"}, withAsync)
      .doc(
          "As `Extract`, with the file directly in `directory`, without its folders; a folder entry does "
          "nothing.")
      .bytes("Copy", &C::Copy)
      .doc(
          "The entry's data as the opened archive stores it, still compressed and encrypted; an empty Buffer "
          "for an entry that is not from an opened archive.")
      .text("CopyToBase64", &C::CopyToBase64)
      .doc("The bytes that `Copy` gives, in base64; null on failure.")
      .text("CopyToHex", &C::CopyToHex)
      .doc("The bytes that `Copy` gives, in upper-case hex; null on failure.");
}

}  // namespace quorvan::js
