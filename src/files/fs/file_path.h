#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

class LogBase;

// Paths as text. A local path is UTF-8, knows only '/', and reaches the system unchanged. A name from outside
// (an archive entry, a remote listing, an attachment, a URL) may use '\' too, and reaches the disk only
// through `checkedJoin`.
namespace _qvFilePath {

// How the peer that gave a name separates its elements. A POSIX peer (SFTP) knows only '/', and a '\' in its
// names is an ordinary character, as it is in a local name; nor does it know drives or UNC prefixes.
enum class OutsideSeparators { SlashOrBackslash, SlashOnly };

// `directory` and an outside name, as a path that lies inside the directory. The name loses its root, drive
// or UNC prefix, and its empty and "." elements; one with a ".." element or a NUL is refused. A name of which
// nothing is left gives the directory itself. Links that already lie in the directory are not examined.
[[nodiscard]] std::optional<std::string> checkedJoin(
    std::string_view directory, std::string_view outsideName, LogBase& log,
    OutsideSeparators separators = OutsideSeparators::SlashOrBackslash);

// `directory` and one name that a remote listing gave, as it stands: a name is a local name here unless it is
// empty, "." or "..", or holds '/' or NUL, and such a name is refused with a log line that names it. A ':' or
// '\\' is a character of the name, so no two names of a listing give the same path.
[[nodiscard]] std::optional<std::string> checkedJoinName(std::string_view directory, std::string_view name,
                                                         LogBase& log);

// Whether a saved name keeps the folders that it names (an unpacked page's parts) or only its last element
// (an attachment). `Inside` keeps them too, and refuses a name that begins with a root (a UNC name included)
// or a drive ("c:/x", "c:\\x", and the drive-relative "c:x"), in either separator, which names a place of its
// own rather than one in the directory (a caller's page name).
enum class SavedNameFolders { Drop, Keep, Inside };

// The same for saving a file under a name from a message: by default only the last element of the name,
// which must not be empty. A control character (C0, DEL, C1) or a bidirectional formatting character in it
// becomes '_', with a log line, so that no saved file's name reads otherwise than it is. With `SlashOnly` a
// name that keeps its folders is split at '/' alone, a '\\' being a character of an element (one read from a
// URL's escapes).
[[nodiscard]] std::optional<std::string> checkedJoinFilename(
    std::string_view directory, std::string_view outsideName, LogBase& log,
    SavedNameFolders folders = SavedNameFolders::Drop,
    OutsideSeparators separators = OutsideSeparators::SlashOrBackslash);

// A name as `checkedJoinFilename` writes it, for a link that must name the saved file.
std::string savedFilename(std::string_view name, LogBase& log);

// With '/' for '\', and without root, drive or UNC prefix. It keeps "..": this is no check.
std::string stripToRelative(std::string_view path);

// What follows the last '/' or '\', and all that comes before it, the separator included.
std::string_view getFinalPathPart(std::string_view path);
std::string_view stripFinalPathPart(std::string_view path);

// Replaces what Windows forbids in a name by '_', and drops line breaks. With `checkDeviceNames`, a final
// part such as "con.txt" gets a '_' in front.
std::string sanitizeWindowsPath(std::string_view path, bool checkDeviceNames, LogBase& log);

// The rest is for local paths only.

inline bool isAbsolutePath(std::string_view path) {
  return path.starts_with('/');
}

// The two, as they are, with one '/' between them. An empty directory gives the name alone.
std::string joinLocal(std::string_view directory, std::string_view name);

// What follows the last '/', and all that comes before it, the separator included.
std::string_view getLocalName(std::string_view path);
std::string_view getLocalDirectory(std::string_view path);

// The directory and the final part of `path`.
std::string combineDirAndFilename(std::string_view directory, std::string_view path);

// The directory and `path` without its root. A path of "." adds nothing, and one of ".." goes up.
std::string combineDirAndPath(std::string_view directory, std::string_view path);

// An absolute path as it is; any other under the directory.
std::string absoluteOrCombine(std::string_view directory, std::string_view path);

// "/a/b" and "/a/b/" both give "/a/". A single element stays.
std::string_view removeLastPathPart(std::string_view path);

// Without "." and ".." elements and doubled separators, by the text alone.
std::string canonicalizePath(std::string_view path);

// Absolute and canonical. An empty path stays empty.
std::string getFullPath(std::string_view path);

}  // namespace _qvFilePath
}  // namespace quorvan
