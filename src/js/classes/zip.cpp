/*
 * Publishes the ZIP archive class `ClsZip` to JavaScript as `Zip`, binding script names to its
 * methods and to fields of `ZipSettings`, with the help text of each. The bound object is a list
 * of entries plus settings: opening or appending fills the list, and writing or extracting walks
 * it. Files added from disk are read at the write, so they must still be there then. Settings
 * differ in when they count: `PathPrefix` and `Zipx` act on entries as they are added, while
 * `SetCompressionLevel` also reaches the entries already listed. Closing clears the list but keeps
 * the settings.
 */
#include "archive/zip/cls_zip.h"
#include "archive/zip/cls_zip_entry.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "js/frame/module.h"

namespace quorvan::js {

// Registers the class in `module`. A setting that is a plain value is bound through
// `C::get<&S::field>` and `C::put<&S::field>`, which take the `ZipSettings` member as a template
// argument, so a new one needs a field and no accessor of its own. Where assigning must do more
// than store, a separate setter is named: `ZipxDefaultAlg` pairs the generic getter with
// `put_ZipxDefaultAlg`, because "deflate64" has to select deflate yet read back as set. Swapping
// in the generic `put` there would lose that step. `NumEntries`, `FileCount` and
// `HasZipFormatErrors` have a getter alone.
void defineZip(Module& module) {
  using C = ClsZip;
  using S = ZipSettings;
  // Modifiers apply to the entry before them. `failureReleases(&C::unload)` stands on the four
  // opens that replace the list, but not on `AppendZip`, whose failure must leave the existing
  // entries, nor on `IsPasswordProtected`, which only asks about another archive. `withAsync`
  // comes after the argument names, so a method without arguments, such as `WriteZip`, passes an
  // empty `{}` to hold that place. The `Extract` methods share the rules of their `Unzip`
  // counterparts and differ in the result: if one of ten entries fails, `Unzip` gives -1, not 9,
  // and `Extract` gives false.
  module.eventClass<C>("Zip")
      .doc(
          "A ZIP archive as a list of entries, from opened archives, files on disk and memory. Files are "
          "read, and data compressed, only when the archive is written.")
      .logProperties()
      .abortCurrent()
      .heartbeatMs()
      .percentDoneScale()
      .uncommonOptions()
      .loadTaskCaller()
      .topic("Opening")
      .property("FileName", &C::get<&S::fileName>, &C::put<&S::fileName>)
      .doc(
          "The path that `WriteZip` and `WriteZipAndClose` write to; \"unnamed.zip\" by default. `OpenZip` "
          "and `NewZip` set it, and a failed open empties it, but for an `OpenZip` of a path where no file "
          "is.")
      .property("Comment", &C::get_Comment, &C::put_Comment)
      .doc(
          "The archive's comment; empty by default. Every open replaces it with that of the archive it "
          "opens, "
          "empty where it has none, and a failed open empties it. It is read as UTF-8 where it is UTF-8 "
          "text, "
          "and otherwise in `OemCodePage`; where it is neither, it reads null, the log names the code page, "
          "the entries are opened all the same, and a write keeps the comment's bytes. It is written in "
          "UTF-8.")
      .property("OemCodePage", &C::get<&S::oemCodePage>, &C::put<&S::oemCodePage>)
      .doc(
          "The code page of names and comments that are not marked as UTF-8; 437 by default. Names that it "
          "cannot hold are written as UTF-8.")
      .property("NumEntries", &C::get_NumEntries)
      .doc("The number of entries, directories included.")
      .property("FileCount", &C::get_FileCount)
      .doc("The number of entries that are not directories.")
      .property("HasZipFormatErrors", &C::get_HasZipFormatErrors)
      .doc("Always false: an archive with errors does not open.")
      .test("NewZip", &C::NewZip, {"path"})
      .doc("Forgets every entry and sets `FileName` to `path`, for an archive to be built; creates no file.")
      .status("OpenZip", &C::OpenZip, {"path"}, withAsync)
      .failureReleases(&C::unload)
      .doc(
          "Replaces the entries and `Comment` with those of the archive at `path`, and sets `FileName` to it "
          "and the encryption properties from its first file. False when it cannot be read as ZIP, or it is "
          "refused (a NUL in `path`); it then holds no entries, not even those read before the fault, "
          "`Comment` is empty, encryption taken from the archive before is off, and `FileName` is the empty "
          "text, so that no write replaces `path` or the archive opened before; but where no file is at "
          "`path`, `FileName` is `path`, which a write then creates.")
      .status("OpenFromMemory", &C::OpenFromMemory, {"data"})
      .failureReleases(&C::unload)
      .doc(
          "As `OpenZip`, for an archive in `data`, which is copied; `FileName` stays as it was. False for "
          "empty data; a failure leaves the object as a failed `OpenZip` does, `FileName` the empty text, so "
          "that no write replaces the archive opened before with what is left.")
      .status("OpenFromByteData", &C::OpenFromByteData, {"data"})
      .failureReleases(&C::unload)
      .doc("The same as `OpenFromMemory`.")
      .status("OpenBd", &C::OpenBd, {"data"})
      .failureReleases(&C::unload)
      .doc("As `OpenFromMemory`, for the bytes of a `BinData`.")
      .status("AppendZip", &C::AppendZip, {"path"})
      .doc(
          "Adds the entries of the archive at `path` after those already here, which stay. False when it "
          "cannot be read.")
      .none("CloseZip", &C::CloseZip)
      .doc("Forgets every entry, written or not. The settings stay.")
      .test("IsPasswordProtected", &C::IsPasswordProtected, {"path"})
      .doc(
          "Whether the first file of the archive at `path` uses ZipCrypto; false for AES, and when it cannot "
          "be read, with the reason in `LastErrorText`.")
      .topic("Finding entries")
      .property("CaseSensitive", &C::get<&S::caseSensitive>, &C::put<&S::caseSensitive>)
      .doc(
          "Whether `GetEntryByName` and the patterns of the matching extractions tell upper from lower case; "
          "false by default.")
      .object("FirstEntry", &C::FirstEntry)
      .doc("The first entry, to walk them all with `ZipEntry.NextEntry`; null when there is none.")
      .object("FirstMatchingEntry", &C::FirstMatchingEntry, {"pattern"})
      .doc(
          "The first entry whose name matches `pattern`, in any case; null when none does.\n@param pattern A "
          "name in which '*' stands for any run of characters, '/' included.")
      .object("GetEntryByID", &C::GetEntryByID, {"id"})
      .doc("The entry whose `EntryID` is `id`; null when there is none.")
      .object("GetEntryByIndex", &C::GetEntryByIndex, {"index"})
      .doc("The entry at `index`, counting from 0 up to `NumEntries` - 1; null outside.")
      .object("GetEntryByName", &C::GetEntryByName, {"name"})
      .doc("The entry called `name`, with '/' or '\\' between folders; null when there is none.")
      .status("DeleteEntry", &C::DeleteEntry, {"entry"})
      .doc(
          "Removes `entry` from the list; the next write leaves it out. False when it is not, or no longer, "
          "an entry of this object.")
      .text("GetDirectoryAsXML", &C::GetDirectoryAsXML)
      .doc(
          "The entries as XML: a `dir` element for each folder, holding a `file` element for each file in "
          "it.")
      .topic("Adding files")
      .property("AppendFromDir", &C::get<&S::appendFromDir>, &C::put<&S::appendFromDir>)
      .doc(
          "The folder that relative paths and patterns of the `Append` methods start from; \".\" by default.")
      .property("PathPrefix", &C::get<&S::pathPrefix>, &C::put<&S::pathPrefix>)
      .doc(
          "Put before the name of each file added from disk; empty by default. End it with \"/\" to make it "
          "a folder.")
      .property("DiscardPaths", &C::get<&S::discardPaths>, &C::put<&S::discardPaths>)
      .doc(
          "When true, a file added from disk keeps only its name, and directories are neither added nor "
          "written; false by default.")
      .property("IgnoreAccessDenied", &C::get<&S::ignoreAccessDenied>, &C::put<&S::ignoreAccessDenied>)
      .doc(
          "When true, the default, a folder that may not be listed is passed over while adding, and a file "
          "or folder that may not be created while extracting; when false, the call fails.")
      .property("ClearArchiveAttribute", &C::get<&S::clearArchiveAttribute>,
                &C::put<&S::clearArchiveAttribute>)
      .doc("False by default, and changes nothing: files have no archive attribute here.")
      .status("AppendFiles", &C::AppendFiles, {"pattern", "recurse"}, withAsync)
      .doc(
          "Adds a file, the contents of a folder (without the folder's own name), or the files that match a "
          "pattern; with `recurse`, also those in subfolders, empty ones included. A link to a file adds the "
          "file; a link to a folder adds an empty folder. False when a path without '*' names "
          "nothing.\n@param pattern A path whose final part may hold '*' and '?', such as \"docs/*.txt\"; "
          "the path before it stays in the names.")
      .status("AppendFilesEx", &C::AppendFilesEx,
              {"pattern", "recurse", "saveExtraPath", "archiveOnly", "includeHidden", "includeSystem"},
              withAsync)
      .doc(
          "As `AppendFiles`. With `saveExtraPath`, a folder or an absolute pattern keeps its own path in the "
          "names, made relative; without `includeHidden`, names that begin with '.' are left out. "
          "`archiveOnly` and `includeSystem` change nothing.")
      .status("AppendMultiple", &C::AppendMultiple, {"patterns", "recurse"}, withAsync)
      .doc(
          "`AppendFiles` for each pattern of the `StringArray`; false when any of them fails, after all have "
          "been tried.")
      .status("AppendOneFileOrDir", &C::AppendOneFileOrDir, {"path", "saveExtraPath"}, withAsync)
      .doc(
          "Adds one file, or one folder without its contents. With `saveExtraPath`, a folder or an absolute "
          "path keeps the path before its name. False when it does not exist or is not a regular file or "
          "folder.")
      .none("SetExclusions", &C::SetExclusions, {"patterns"})
      .doc(
          "Replaces the patterns whose matching files the `Append` methods leave out; they see the path "
          "below the folder that is added, in any case, with '*' for any run of characters.")
      .object("GetExclusions", &C::GetExclusions)
      .doc("A copy of the patterns that `SetExclusions` set.")
      .none("ExcludeDir", &C::ExcludeDir, {"name"})
      .doc(
          "Keeps the `Append` methods out of every folder called `name`, at any depth; only its final part "
          "counts.")
      .topic("Adding data")
      .object("AppendData", &C::AppendData, {"name", "data"})
      .doc("Adds an entry called `name` that holds a copy of `data`, and returns it; null for an empty name.")
      .object("AppendBd", &C::AppendBd, {"name", "data"})
      .doc("As `AppendData`, with the bytes of a `BinData`.")
      .object("AppendString", &C::AppendString, {"name", content("text")})
      .doc("As `AppendData`, with `text` in UTF-8.")
      .object("AppendString2", &C::AppendString2, {"name", content("text"), "charset"})
      .doc(
          "As `AppendData`, with `text` encoded in `charset`, such as \"utf-8\"; \"iso-8859-1\" gives "
          "Windows-1252. Null, adding nothing, when the charset cannot carry the text, which `LastErrorText` "
          "names.")
      .object("AppendDataEncoded", &C::AppendDataEncoded, {"name", "encoding", "text"})
      .doc(
          "As `AppendData`, with the bytes that `text` holds in `encoding`, such as \"base64\" or \"hex\"; "
          "null when it does not decode.")
      .object("AppendCompressed", &C::AppendCompressed, {"name", "deflated"})
      .doc(
          "As `AppendData`, with what the raw deflate data in `deflated` holds; null when it does not "
          "inflate. It is compressed anew when written.")
      .object("AppendBase64", &C::AppendBase64, {"name", "deflated"})
      .doc("As `AppendCompressed`, with the raw deflate data given in base64.")
      .object("AppendHex", &C::AppendHex, {"name", "deflated"})
      .doc("As `AppendCompressed`, with the raw deflate data given in hex.")
      .object("AppendNew", &C::AppendNew, {"name"})
      .doc("Adds an empty entry called `name`, to fill through the `ZipEntry`; null for an empty name.")
      .object("InsertNew", &C::InsertNew, {"name", "index"})
      .doc("As `AppendNew`: the entry is added at the end whatever `index` says.")
      .object("AppendNewDir", &C::AppendNewDir, {"name"})
      .doc("Adds a folder entry called `name`; null for an empty name.")
      .topic("Compression")
      .none("SetCompressionLevel", &C::SetCompressionLevel, {"level"})
      .doc(
          "Sets the deflate level, from 0 (stored) to 9 (smallest and slowest), for the entries there are "
          "and those to come; 6 by default. Values outside are clamped.")
      .none("AddNoCompressExtension", &C::AddNoCompressExtension, {"extension"})
      .doc(
          "Stores files whose name ends in `extension` (\"png\" or \".png\", in any case) without "
          "compressing them. Already in the list: zip, gif, jpg, gz, rar, jar, tgz, bz2, z, rpm, msi and "
          "png.")
      .none("RemoveNoCompressExtension", &C::RemoveNoCompressExtension, {"extension"})
      .doc("Compresses files that end in `extension` again; \"*\" empties the list.")
      .test("IsNoCompressExtension", &C::IsNoCompressExtension, {"extension"})
      .doc("Whether files that end in `extension` are stored without compression.")
      .property("Zipx", &C::get<&S::zipx>, &C::put<&S::zipx>)
      .doc(
          "When true, entries added from then on are compressed with `ZipxDefaultAlg` instead of deflate; "
          "false by default.")
      .property("ZipxDefaultAlg", &C::get<&S::zipxDefaultAlg>, &C::put_ZipxDefaultAlg)
      .doc(
          "The method that `Zipx` chooses: \"deflate\" (the default), \"bzip2\", \"lzma\" or \"ppmd\"; "
          "\"deflate64\" gives deflate, and another name keeps the method chosen before. It reads back as "
          "set, in lower case.")
      .property("TextFlag", &C::get<&S::textFlag>, &C::put<&S::textFlag>)
      .doc(
          "Whether entries that set no text flag of their own are marked as text in the archive; false by "
          "default. It changes no bytes.")
      .topic("Encryption")
      .property("Encryption", &C::get_Encryption, &C::put_Encryption)
      .doc(
          "0 for none, the default, or 4 for WinZip AES; ZipCrypto is `PasswordProtect`, and reads as 0 "
          "here. Opening an archive sets it from the first file. The values 1 to 3 fail the write.")
      .property("EncryptKeyLength", &C::get<&S::keyLength>, &C::put<&S::keyLength>)
      .doc("The AES key length in bits: 128 (the default), 192 or 256; any other value writes 128.")
      .property("PasswordProtect", &C::get_PasswordProtect, &C::put_PasswordProtect)
      .doc(
          "Whether entries are written with ZipCrypto, which is weak, kept for old readers; false by "
          "default. Opening an archive sets it from the first file.")
      .property("EncryptPassword", &C::get<&S::encryptPassword>, &C::put_EncryptPassword)
      .doc(
          "The password that writing encrypts with; empty by default, and then `DecryptPassword` serves. "
          "After a write it also becomes the `DecryptPassword`.")
      .property("DecryptPassword", &C::get<&S::decryptPassword>, &C::put_DecryptPassword)
      .doc("The password that reading the encrypted entries takes; empty by default.")
      .property("PwdProtCharset", &C::get<&S::pwdProtCharset>, &C::put<&S::pwdProtCharset>)
      .doc(
          "The charset in which reading first tries the password, before the `OemCodePage` and UTF-8, each "
          "only where it holds every character of the password; \"ansi\" by default.")
      .none("SetPassword", &C::SetPassword, {"password"})
      .doc("Sets both `EncryptPassword` and `DecryptPassword`.")
      .test("VerifyPassword", &C::VerifyPassword)
      .doc(
          "Whether `DecryptPassword` opens the first encrypted entry of the opened archive that holds data "
          "(the first encrypted one where all are empty): its header fits and the entry decrypts whole, with "
          "its CRC and authentication code right (a header alone "
          "lets one wrong password in 256 through); true when no entry is encrypted. The result is the "
          "answer: `LastMethodSuccess` stays true when it is false.")
      .topic("Writing")
      .status("WriteZip", &C::WriteZip, {}, withAsync)
      .doc(
          "Writes every entry to `FileName`, then opens what was written. The archive is written beside it "
          "and renamed, so a failure leaves an earlier file whole. A source file that is missing or may not "
          "be read is left out, and so is a pipe, a socket or a device that stands at its name by then.")
      .status("WriteZipAndClose", &C::WriteZipAndClose, {}, withAsync)
      .doc("As `WriteZip`, then forgets every entry instead of opening the archive.")
      .bytes("WriteToMemory", &C::WriteToMemory, {}, withAsync)
      .doc("The archive that the entries make; an empty Buffer on failure. The entries stay as they were.")
      .status("WriteBd", &C::WriteBd, {"data"}, withAsync)
      .doc(
          "Adds the archive that the entries make to the end of the bytes in `data`, which keep what they "
          "had on failure.")
      .status("QuickAppend", &C::QuickAppend, {"path"}, withAsync)
      .doc(
          "Writes this object's entries onto the end of the archive at `path`, whose own entries stay where "
          "they are; a failure restores it. This object's entries do not change.")
      .property("TempDir", &C::get<&S::tempDir>, &C::put<&S::tempDir>)
      .doc("\".\" by default, and changes nothing: a written archive starts beside its target.")
      .topic("Extracting")
      .property("OverwriteExisting", &C::get<&S::overwriteExisting>, &C::put<&S::overwriteExisting>)
      .doc(
          "When true, the default, extraction replaces files that are there; when false, it leaves them and "
          "passes over their entries.")
      .property("ClearReadOnlyAttr", &C::get<&S::clearReadOnlyAttr>, &C::put<&S::clearReadOnlyAttr>)
      .doc(
          "When true, every extracted file can be written by its owner, even if the archive marks it "
          "read-only; false by default.")
      .signedCount("Unzip", &C::Unzip, {"directory"}, withAsync)
      .doc(
          "Extracts every entry below `directory`, which is created when missing, with the entry's path, and "
          "returns the number of files written. An entry that fails does not stop the others, but the result "
          "is then -1, with the reasons in `LastErrorText`. Nothing goes through a symbolic link below "
          "`directory`, wherever it leads: an entry whose folder is one fails. Each folder is held open once "
          "it is "
          "reached, so one that is swapped for a link meanwhile is not followed: its files go on into the "
          "folder "
          "that was reached. A link at an entry's name is "
          "replaced by the file once it is complete, and a call that fails or is stopped puts each such link "
          "back; the files at other names stay. A pipe, a socket or a device at an entry's name, there "
          "before or put there while the entry is written, stays as it is and fails the entry, and the "
          "call returns -1.")
      .signedCount("UnzipInto", &C::UnzipInto, {"directory"}, withAsync)
      .doc(
          "As `Unzip`, but drops the folders: every file lands directly in `directory`, and no folder is "
          "made.")
      .signedCount("UnzipMatching", &C::UnzipMatching, {"directory", "pattern", "verbose"}, withAsync)
      .doc(
          "As `Unzip`, for the entries whose full name matches `pattern`, such as \"*.jpg\" or \"docs/*\", "
          "where '*' stands for any run of characters; `CaseSensitive` applies. `verbose` changes nothing.")
      .signedCount("UnzipMatchingInto", &C::UnzipMatchingInto, {"directory", "pattern", "verbose"}, withAsync)
      .doc("As `UnzipMatching`, with every file directly in `directory`, as `UnzipInto` does.")
      .signedCount("UnzipNewer", &C::UnzipNewer, {"directory"}, withAsync)
      .doc("As `Unzip`, for the entries whose file is missing from `directory` or older than the entry.")
      .status("Extract", &C::Extract, {"directory"}, withAsync)
      .doc("As `Unzip`, but returns true or false instead of a count: false when any entry failed.")
      .status("ExtractInto", &C::ExtractInto, {"directory"})
      .doc("As `UnzipInto`, returning true or false instead of a count.")
      .status("ExtractMatching", &C::ExtractMatching, {"directory", "pattern"})
      .doc("As `UnzipMatching`, returning true or false instead of a count.")
      .status("ExtractNewer", &C::ExtractNewer, {"directory"})
      .doc("As `UnzipNewer`, returning true or false instead of a count.");
}

}  // namespace quorvan::js
