#include "archive/tar/cls_tar.h"
#include "basics/cls_bin_data.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineTar(Module& module) {
  using C = ClsTar;
  module.eventClass<C>("Tar")
      .doc(
          "TAR archives of the GNU, PAX or ustar form: written from files and folders, plain or compressed "
          "with gzip or bzip2, listed as XML, checked, and extracted below a folder, from .tar, .tar.gz, "
          ".tar.bz2 and .tar.Z files or from memory.")
      .logProperties()
      .heartbeatMs()
      .percentDoneScale()
      .loadTaskCaller()
      .topic("Choosing what goes in")
      .property("DirPrefix", &C::get_DirPrefix, &C::put_DirPrefix)
      .doc(
          "Put before the names of the files from `AddFile` and of everything below the folders from "
          "`AddDirRoot`, with a '/' between; empty by default. A trailing '/' is dropped.")
      .status("AddFile", &C::AddFile, {"filePath"})
      .doc(
          "Adds the file at `filePath`, to be stored under its name without the folders, after `DirPrefix`. "
          "It is read only when the archive is written.")
      .status("AddFile2", &C::AddFile2, {"filePath", "pathInTar"})
      .doc(
          "Adds the file at `filePath`, to be stored as `pathInTar`, in which '\\' becomes '/'; `DirPrefix` "
          "is "
          "not put before it.")
      .status("AddDirRoot", &C::AddDirRoot, {"dirPath"})
      .doc(
          "Adds everything below the folder `dirPath`, at any depth, named by its path below the folder, "
          "which is not itself stored. Links are stored as links and not followed; a folder that may not be "
          "listed is stored empty. False when `dirPath` is not a folder.")
      .status("AddDirRoot2", &C::AddDirRoot2, {"pathPrefix", "dirPath"})
      .doc("As `AddDirRoot`, with `pathPrefix` and a '/' before the names, after `DirPrefix`.")
      .property("NumDirRoots", &C::get_NumDirRoots)
      .doc("The number of folders added with `AddDirRoot` and `AddDirRoot2`.")
      .text("GetDirRoot", &C::GetDirRoot, {"index"})
      .doc("The path of the added folder at `index`, from 0 up to `NumDirRoots` - 1; null outside.")
      .status("ClearDirRootsAndFiles", &C::ClearDirRootsAndFiles)
      .doc("Forgets the files and folders that were added; the settings stay.")
      .property("MustMatch", &C::get_MustMatch, &C::put_MustMatch)
      .doc(
          "When set, only the paths that match it are written or extracted; empty by default. '*' stands "
          "for any run of characters, '/' included, and a pattern without '*' or '/' also takes a file of "
          "that name in any folder. Writing tests the path on disk; extracting, the entry's name.")
      .property("MustNotMatch", &C::get_MustNotMatch, &C::put_MustNotMatch)
      .doc(
          "The paths that match it are neither written nor extracted, whatever `MustMatch` says; empty by "
          "default.")
      .property("MatchCaseSensitive", &C::get_MatchCaseSensitive, &C::put_MatchCaseSensitive)
      .doc(
          "Whether `MustMatch`, `MustNotMatch` and the patterns of the `UntarFirstMatching` methods tell "
          "upper from lower case; false by default.")
      .property("UntarCaseSensitive", &C::get_MatchCaseSensitive, &C::put_MatchCaseSensitive)
      .doc("The same as `MatchCaseSensitive`.")
      .topic("Writing")
      .property("WriteFormat", &C::get_WriteFormat, &C::put_WriteFormat)
      .doc(
          "\"gnu\" (the default), \"pax\" (or \"posix\") or \"ustar\" (or \"star\"); another name gives "
          "\"gnu\". "
          "It decides how a name over 100 bytes is stored: in a GNU long-name entry, in a PAX extended "
          "header, or split into the ustar prefix when it fits in 255 bytes, and else as GNU does.")
      .property("FileMode", &C::get_FileMode, &C::put_FileMode)
      .doc("The mode that the headers give to files and links in place of their own; 0644 (420) by default.")
      .property("ScriptFileMode", &C::get_ScriptFileMode, &C::put_ScriptFileMode)
      .doc("The mode of files whose name ends in .sh, .csh, .bash or .bsh; 0755 (493) by default.")
      .property("DirMode", &C::get_DirMode, &C::put_DirMode)
      .doc("The mode of folders; 0755 (493) by default.")
      .property("UserId", &C::get_UserId, &C::put_UserId)
      .doc("The owner's number that the headers give; 1000 by default.")
      .property("GroupId", &C::get_GroupId, &C::put_GroupId)
      .doc("The group's number that the headers give; 1000 by default.")
      .property("UserName", &C::get_UserName, &C::put_UserName)
      .doc("The owner's name that the headers give; by default the name of the user who runs the process.")
      .property("GroupName", &C::get_GroupName, &C::put_GroupName)
      .doc("The group's name that the headers give; by default the name of the user who runs the process.")
      .status("WriteTar", &C::WriteTar, {"tarPath"}, withAsync)
      .doc(
          "Writes the added files, then what is below the added folders, with their modification times, "
          "into a TAR file at `tarPath`. It is written beside it and renamed, so a failure leaves an earlier "
          "file whole. False when an added file cannot be read. A file is stored with the bytes it holds, "
          "whatever size it claims (one of /proc says 0, and is read whole first). A pipe and a device are "
          "stored as such, "
          "without data and without being opened, and a socket is left out with a log line.")
      .status("WriteTarGz", &C::WriteTarGz, {"path"}, withAsync)
      .doc("As `WriteTar`, compressed with gzip, for a .tar.gz file at `path`.")
      .status("WriteTarBz2", &C::WriteTarBz2, {"path"}, withAsync)
      .doc("As `WriteTar`, compressed with bzip2, for a .tar.bz2 file at `path`.")
      .status("CreateDeb", &C::CreateDeb, {"controlPath", "dataPath", "debPath"})
      .doc(
          "Writes a Debian package at `debPath` from the compressed TAR files of its control part and its "
          "data, which are stored as they are: as .tar.xz when the path ends in \".xz\", and else as "
          ".tar.gz. "
          "False when one cannot be read.")
      .topic("Extracting")
      .property("UntarFromDir", &C::get_UntarFromDir, &C::put_UntarFromDir)
      .doc("The folder below which extraction writes, created when missing; \".\" by default.")
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .doc(
          "The charset in which the names in an archive are read, for extracting, for patterns and in "
          "listings; \"utf-8\" by default. Writing stores names in UTF-8.")
      .property("NoAbsolutePaths", &C::get_NoAbsolutePaths, &C::put_NoAbsolutePaths)
      .doc(
          "Whether patterns see names without their leading '/'; true by default. Whatever it says, nothing "
          "is written outside `UntarFromDir`: an absolute name lands below it, and a name with \"..\" is "
          "passed over.")
      .property("UntarDiscardPaths", &C::get_UntarDiscardPaths, &C::put_UntarDiscardPaths)
      .doc(
          "When true, every file lands directly in `UntarFromDir`, folder entries make nothing, and patterns "
          "see only the final part of a name; false by default.")
      .property("UntarMaxCount", &C::get_UntarMaxCount, &C::put_UntarMaxCount)
      .doc(
          "When above 0, `Untar` and `UntarFromMemory` stop, with success, after extracting this many "
          "entries; 0, the default, takes all. The compressed forms and `SuppressOutput` ignore it.")
      .property("SuppressOutput", &C::get_SuppressOutput, &C::put_SuppressOutput)
      .doc(
          "When true, extraction writes nothing, but counts and lists the entries that it would write; false "
          "by default.")
      .signedCount("Untar", &C::Untar, {"tarPath"}, withAsync)
      .doc(
          "Extracts the entries of the TAR file at `tarPath` that the patterns choose, below `UntarFromDir`, "
          "and returns their number, folders included; -1 when the archive is damaged, its end block "
          "missing, or a file cannot be written. Files replace those that are there, and keep the entry's "
          "times; links become empty files, and modes and owners are not applied. Nothing goes through a "
          "symbolic link below `UntarFromDir`, wherever it leads: a folder on the way that is one fails the "
          "call, and one that is swapped for a link once it was reached is not followed, as its files go on "
          "into "
          "the folder that was reached. An entry below the name of a link entry fails too, as that name is a "
          "file. A link at an entry's name is replaced by the file once it is complete, and a call that "
          "fails "
          "or is stopped puts each such link back; the files at other names stay. A pipe, a socket or a "
          "device at an entry's name, there before or put there while the entry is written, stays as it is "
          "and fails the call.")
      .signedCount("UntarFromMemory", &C::UntarFromMemory, {"tarBytes"}, withAsync)
      .doc("As `Untar`, for the TAR archive in `tarBytes`.")
      .status("UntarGz", &C::UntarGz, {"path"}, withAsync)
      .doc(
          "As `Untar`, for the .tar.gz file at `path`, which is extracted as it is uncompressed; true or "
          "false instead of a count. The end block may be missing.")
      .status("UntarBz2", &C::UntarBz2, {"path"}, withAsync)
      .doc("As `UntarGz`, for a .tar.bz2 file.")
      .status("UntarZ", &C::UntarZ, {"path"}, withAsync)
      .doc("As `UntarGz`, for a .tar.Z file of Unix compress.")
      .bytes("UntarFirstMatchingToMemory", &C::UntarFirstMatchingToMemory, {"tarBytes", "matchPattern"})
      .doc(
          "The content of the first file in the TAR archive in `tarBytes` whose name matches "
          "`matchPattern`, in which '*' stands for any run of characters; `MustMatch`, `MustNotMatch` and "
          "`UntarDiscardPaths` do not apply. An empty Buffer when none does.")
      .status("UntarFirstMatchingToBd", &C::UntarFirstMatchingToBd, {"tarPath", "matchPattern", "bd"})
      .doc(
          "Adds the content of the first file of the TAR file at `tarPath` that matches `matchPattern`, "
          "found as `UntarFirstMatchingToMemory` finds it, to the end of `bd`; false when none does.")
      .topic("Listing and checking")
      .text("ListXml", &C::ListXml, {"tarPath"}, withAsync)
      .doc(
          "An XML listing of the TAR file at `tarPath`: a `tar` element with an `entry` for every header as "
          "it is stored, long-name and PAX headers included, holding its name, mode, owner, size, type and "
          "time. With `VerboseLogging`, the raw fields of each header too. Null when it cannot be read.")
      .test("VerifyTar", &C::VerifyTar, {"tarPath"}, withAsync)
      .doc(
          "Whether the TAR file at `tarPath` reads through to its end block, writing nothing. The result "
          "is the answer: `LastMethodSuccess` stays true for a damaged archive, and is false only when the "
          "file cannot be opened.")
      .property("CaptureXmlListing", &C::get_CaptureXmlListing, &C::put_CaptureXmlListing)
      .doc(
          "When true, each extraction puts into `XmlListing` an XML listing, in the form of `ListXml`, of "
          "every entry that it reads, chosen or not; false by default.")
      .property("XmlListing", &C::get_XmlListing, &C::put_XmlListing)
      .doc("The listing that the last extraction captured with `CaptureXmlListing`; empty by default.")
      .property("UntarDebugLog", &C::get_UntarDebugLog, &C::put_UntarDebugLog)
      .doc("When true, the log names every entry that extraction writes or passes over; false by default.");
}

}  // namespace quorvan::js
