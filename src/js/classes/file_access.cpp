#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_file_access.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineFileAccess(Module& module) {
  using C = ClsFileAccess;
  module.plainClass<C>("FileAccess")
      .doc(
          "One open file that is read and written in steps, and operations by path on whole files, folders, "
          "links and file times, which leave the open file alone.")
      .logProperties()
      .topic("Opening a file")
      .status("OpenForRead", &C::OpenForRead, {"path"})
      .failureReleases(&C::refuseOpen)
      .doc(
          "Closes the file that was open, then opens the file at `path` for reading, at its start; false, "
          "with no file open, when it cannot.")
      .status("OpenForWrite", &C::OpenForWrite, {"path"})
      .failureReleases(&C::refuseOpen)
      .doc(
          "Opens the file at `path` for writing, creating it or emptying what it held. As `OpenForRead`, it "
          "closes the file that was open first. A pipe there that nobody reads fails at once with a log "
          "line.")
      .status("OpenForAppend", &C::OpenForAppend, {"path"})
      .failureReleases(&C::refuseOpen)
      .doc(
          "Opens the file at `path` for reading and writing at its end, creating it when missing. As "
          "`OpenForRead`, it closes the file that was open first. A pipe there is opened for writing only, "
          "so a read from it fails with a log line, and one that nobody reads fails at once with a log "
          "line.")
      .status("OpenForReadWrite", &C::OpenForReadWrite, {"path"})
      .failureReleases(&C::refuseOpen)
      .doc(
          "Opens the file at `path` for reading and writing at its start, creating it when missing. As "
          "`OpenForRead`, it closes the file that was open first. A pipe there is opened for writing only, "
          "so a read from it fails with a log line, and one that nobody reads fails at once with a log "
          "line.")
      .status("FileOpen", &C::FileOpen,
              {"path", "accessMode", "shareMode", "createDisposition", "attributes"})
      .failureReleases(&C::refuseOpen)
      .doc(
          "Opens the file at `path` with the numbers of Windows' CreateFile. As `OpenForRead`, it closes the "
          "file that was open first. False for a disposition that the access does not allow.\n@param "
          "accessMode 0x80000000 to read, 0x40000000 to write, both to do "
          "both; 0x10000000 for everything.\n@param shareMode Changes nothing.\n@param createDisposition 1 "
          "create a new file, 2 create or empty, 3 open one that exists, 4 open or create, 5 empty one that "
          "exists (writing only).\n@param attributes Changes nothing.")
      .none("FileClose", &C::FileClose)
      .doc("Closes the open file, if any.")
      .property("FileOpenError", &C::get_FileOpenError)
      .doc(
          "Why the last opening failed: 0 it did not, 1 access denied, 2 not found, 3 another reason, such "
          "as a path refused for a NUL, 7 too many open files.")
      .property("FileOpenErrorMsg", &C::get_FileOpenErrorMsg)
      .doc("`FileOpenError` in words; empty before the first opening.")
      .topic("Reading the open file")
      .property("EndOfFile", &C::get_EndOfFile)
      .doc("Whether the last read returned fewer bytes than it asked for.")
      .bytes("FileRead", &C::FileRead, {"maxNumBytes"})
      .doc(
          "Up to `maxNumBytes` bytes from the open file's position on; an empty Buffer at the end of the "
          "file, and on failure.")
      .status("FileReadBd", &C::FileReadBd, {"maxNumBytes", "binData"})
      .doc("Adds up to `maxNumBytes` bytes from the open file to the end of `binData`.")
      .signedCount("GetNumBlocks", &C::GetNumBlocks, {"blockSize"})
      .doc(
          "The number of blocks of `blockSize` bytes that the open file fills, the last one perhaps short, "
          "as `ReadBlock` reads them: a file that claims under 128 KiB (one of /proc claims 0) is counted by "
          "reading it; -1 when no file is open or `blockSize` is not positive.")
      .bytes("ReadBlock", &C::ReadBlock, {"blockIndex", "blockSize"})
      .doc(
          "Block `blockIndex`, counted from 0, of `blockSize` bytes of the open file, shorter at its end; an "
          "empty Buffer past the end or when no file is open. The end is where reading stops, not the size "
          "that the system gives, which a file of /proc or /sys gives wrong.")
      .status("ReadBlockBd", &C::ReadBlockBd, {"blockIndex", "blockSize", "binData"})
      .doc("Replaces the bytes of `binData` with the block that `ReadBlock` gives; false when there is none.")
      .signedCount("ReadNextFragment", &C::ReadNextFragment,
                   {"startAtBeginning", "beginMarker", "endMarker", "charset", "builder"})
      .doc(
          "Finds the next text in the open file that starts with `beginMarker` and ends with `endMarker`, "
          "both kept, and adds it to `builder`: 1 when found, 0 when there is no more, -1 on failure. A "
          "fragment that is not all text in `charset` is -1, with the charset named in `LastErrorText`; it "
          "is not added, and the next call finds it again. The markers are found among the characters that "
          "the "
          "bytes decode to, never at a byte inside a character, and in a charset that shifts state "
          "(\"iso-2022-jp\", \"hz-gb-2312\", \"utf-7\") as the characters that the bytes there are read "
          "as. A "
          "start tag such as \"<item>\" also finds the tag with attributes.\n@param startAtBeginning true to "
          "search from the start of the file, false to go on after the last fragment.\n@param charset The "
          "file's charset, such as \"utf-8\", which the markers are encoded in.")
      .status("FileSeek", &C::FileSeek, {"offset", "origin"})
      .doc(
          "Moves the position of the open file by `offset` bytes; false when no file is open.\n@param origin "
          "0 from the start, 1 from the position, 2 from the end.")
      .topic("Writing the open file")
      .status("FileWrite", &C::FileWrite, {"bytes"})
      .doc("Writes `bytes` at the open file's position; false when no file is open.")
      .status("FileWriteBd", &C::FileWriteBd, {"binData", "offset", "numBytes"})
      .doc(
          "Writes `numBytes` bytes of `binData` from `offset` on, or all that follow when `numBytes` is 0 or "
          "less; false when `offset` is not inside the data.")
      .status("AppendBd", &C::AppendBd, {"binData"})
      .doc("Writes the bytes of `binData` at the open file's position.")
      .status("AppendAnsi", &C::AppendAnsi, {content("text")})
      .doc(
          "Writes `text` in ANSI (Windows-1252) at the open file's position. Text with a character that "
          "Windows-1252 lacks writes nothing and fails, naming the charset.")
      .status("AppendText", &C::AppendText, {content("text"), "charset"})
      .doc(
          "Writes `text`, encoded in `charset` such as \"utf-8\", at the open file's position; an unknown "
          "charset writes UTF-8. False, writing nothing, when the text has characters that the charset "
          "lacks.")
      .status("AppendSb", &C::AppendSb, {"builder", "charset"})
      .doc(
          "Writes the builder's text, encoded in `charset` such as \"utf-8\", at the open file's position; "
          "false, writing nothing, when the text has characters that the charset lacks.")
      .status("AppendUnicodeBOM", &C::AppendUnicodeBOM)
      .doc("Writes the UTF-16LE byte-order mark, FF FE.")
      .status("AppendUtf8BOM", &C::AppendUtf8BOM)
      .doc("Writes the UTF-8 byte-order mark, EF BB BF.")
      .status("Truncate", &C::Truncate)
      .doc("Cuts the open file off at its position; false when no file is open.")
      .topic("Whole files")
      .bytes("ReadEntireFile", &C::ReadEntireFile, {"path"})
      .doc("The bytes of the file at `path`; an empty Buffer when it cannot be read.")
      .text("ReadEntireTextFile", &C::ReadEntireTextFile, {"path", "charset"})
      .doc(
          "The file at `path` read as text in `charset`, such as \"utf-8\" (the default when empty), NULs "
          "included; null when it cannot be read, or `charset` is not known or its bytes are not all text in "
          "it, with a log line that names it.")
      .text("ReadBinaryToEncoded", &C::ReadBinaryToEncoded, {"path", "encoding"})
      .doc(
          "The bytes of the file at `path` as text in `encoding`, such as \"base64\" or \"hex\"; null when "
          "it cannot be read or the encoding is unknown.")
      .status("WriteEntireFile", &C::WriteEntireFile, {"path", "bytes"})
      .doc(
          "Writes `bytes` to the file at `path`, beside it and then renamed, so a failure leaves an earlier "
          "file whole.")
      .status("WriteEntireTextFile", &C::WriteEntireTextFile,
              {"path", content("text"), "charset", "includePreamble"})
      .doc(
          "Writes `text`, encoded in `charset` such as \"utf-8\" (the default when empty, as "
          "`ReadEntireTextFile` reads), to the file at `path` as `WriteEntireFile` "
          "does; with `includePreamble`, the charset's byte-order mark comes first. False, leaving the file "
          "as "
          "it was, when the text has characters that the charset lacks.")
      .test("FileContentsEqual", &C::FileContentsEqual, {"path1", "path2"})
      .doc(
          "Whether the two files hold the same bytes; false also, with `LastMethodSuccess` false, when one "
          "cannot be read.")
      .signedCount("ReplaceStrings", &C::ReplaceStrings, {"path", "charset", "existing", "replacement"})
      .doc(
          "Replaces every `existing` in the text file at `path` with `replacement`, and returns their "
          "number; -1 on failure, and when the charset is not known, cannot carry either text or does not "
          "read the file's bytes as text, with it named in `LastErrorText` and the file as it was. A UTF-16 "
          "or UTF-32 byte-order mark in the file holds over "
          "`charset`; with nothing to replace, the file is not written.")
      .status("SplitFile", &C::SplitFile, {"path", "prefix", "extension", "partSize", "destDir"})
      .doc(
          "Cuts the file at `path` into parts of `partSize` bytes in `destDir`, called `prefix` "
          "1.`extension`, `prefix` 2.`extension` and so on, from the bytes the file holds (a file of /proc "
          "that claims 0 bytes is read whole first). An empty file makes no parts; the parts written "
          "before a failure stay.\n@param extension Such as \"spl\"; a leading '.' is dropped.")
      .status("ReassembleFile", &C::ReassembleFile, {"partsDir", "prefix", "extension", "outPath"})
      .doc(
          "Joins the parts that `SplitFile` made, from part 1 up to the first that is missing, into the file "
          "at `outPath`, which an earlier file keeps on failure.")
      .text("GenBlockId", &C::GenBlockId, {"index", "length", "encoding"})
      .doc(
          "`index` in decimal, padded with zeros to `length` digits, then in `encoding` such as \"base64\": "
          "the block ids of storage services. Null when `index` does not fit in `length`.")
      .topic("Files and folders by path")
      .test("FileExists", &C::FileExists, {"path"})
      .doc("Whether something is at `path`; true also when it cannot be told.")
      .signedCount("FileExists3", &C::FileExists3, {"path"})
      .doc("1 when something is at `path`, 0 when nothing is, -1 when it cannot be told.")
      .signedCount("FileType", &C::FileType, {"path"})
      .doc(
          "What is at `path`, not following a link: 0 nothing, 1 a file, 2 a folder, 3 a symbolic link, 4 a "
          "Windows shortcut (.lnk), 99 something else, -1 when it cannot be told.")
      .signedCount("FileSize", &C::FileSize, {"path"})
      .doc("The size of the file at `path` in bytes; -1 when it cannot be read, or is 2 GiB or more.")
      .text("FileSizeStr", &C::FileSizeStr, {"path"})
      .doc("The size of the file at `path` in bytes, as decimal text; null when it cannot be read.")
      .status("FileCopy", &C::FileCopy, {"existingPath", "newPath", "failIfExists"})
      .doc(
          "Copies a file, with its modification time. With `failIfExists`, a file at `newPath` makes it "
          "fail; copying a file onto itself fails. A pipe, a socket or a device at `existingPath` fails at "
          "once with a log line, and nothing is read from it. A device or a pipe at `newPath` is written "
          "into; a pipe that nobody reads fails at once with a log line.")
      .status("FileRename", &C::FileRename, {"existingPath", "newPath"})
      .doc(
          "Moves a file, also to another file system; fails when something is at `newPath`. A move to "
          "another file system whose original cannot be removed fails and removes the copy it made.")
      .status("FileDelete", &C::FileDelete, {"path"})
      .doc("Deletes the file at `path`, or the link without what it leads to; true when nothing is there.")
      .status("DirCreate", &C::DirCreate, {"path"})
      .doc("Creates the folder at `path`, whose parent must exist; false when it is there already.")
      .status("DirEnsureExists", &C::DirEnsureExists, {"path"})
      .doc("Creates the folder at `path` and the missing folders above it; true when it is there afterwards.")
      .status("DirAutoCreate", &C::DirAutoCreate, {"filePath"})
      .doc("Creates the folders that a file at `filePath` would need, but not the file.")
      .status("DirDelete", &C::DirDelete, {"path"})
      .doc("Deletes the empty folder at `path`; true when nothing is there.")
      .status("TreeDelete", &C::TreeDelete, {"path"})
      .doc(
          "Deletes the folder at `path` and all below it, removing links without following them. Refuses an "
          "empty path, \"/\" and any '*'.")
      .text("GetTempFilename", &C::GetTempFilename, {"dirPath", "prefix"})
      .doc(
          "A path in `dirPath` at which no file is yet, such as \"log_X7Q2.tmp\" for the prefix \"log\"; the "
          "file is not created. A prefix with an extension keeps it.")
      .property("CurrentDir", &C::get_CurrentDir)
      .doc("The process's current folder.")
      .status("SetCurrentDir", &C::SetCurrentDir, {"path"})
      .doc("Makes `path` the current folder of the whole process.")
      .topic("Links")
      .status("SymlinkCreate", &C::SymlinkCreate, {"targetPath", "linkPath"})
      .doc(
          "Creates a symbolic link at `linkPath` that leads to `targetPath`, which must exist and is stored "
          "as an absolute path.")
      .text("SymlinkTarget", &C::SymlinkTarget, {"linkPath"})
      .doc(
          "The absolute path of what the symbolic link at `linkPath` leads to in the end, or the target of a "
          "Windows shortcut; null when it is neither.")
      .topic("File times")
      .object("GetLastModified", &C::GetLastModified, {"path"})
      .doc("The modification time of the file at `path`; null when it cannot be read.")
      .object("GetFileTime", &C::GetFileTime, {"path", "which"})
      .doc(
          "A time of the file at `path`; null when it cannot be read.\n@param which 0 modified, 1 last "
          "accessed, 2 created; any other number gives the modification time.")
      .test("SetLastModified", &C::SetLastModified, {"path", "lastModTime"})
      .doc("Sets the modification time of the file at `path`, and its access time to the same.")
      .test("SetFileTimes", &C::SetFileTimes, {"path", "createTime", "lastAccessTime", "lastModTime"})
      .doc(
          "Sets the access and modification times of the file at `path`; a creation time cannot be set here, "
          "and `createTime` changes nothing.")
      .topic("Parts of a path")
      .text("GetFileName", &C::GetFileName, {"path"})
      .doc("What follows the last '/' or '\\' of `path`.")
      .text("GetDirectoryName", &C::GetDirectoryName, {"path"})
      .doc(
          "What comes before the final part of `path`, the last '/' or '\\' included; empty when there is "
          "none.")
      .text("GetExtension", &C::GetExtension, {"path"})
      .doc(
          "The extension of the final part of `path`, with its '.', such as \".txt\"; empty when there is "
          "none.")
      .text("GetFileNameWithoutExtension", &C::GetFileNameWithoutExtension, {"path"})
      .doc("The final part of `path` without its extension.");
}

}  // namespace quorvan::js
