/*
 * Works on path text alone; just `getFullPath` asks the system, for the current directory. A name
 * from outside loses its prefix in `stripToRelative`, or merely its leading slashes, is cut up by
 * `elementsOf`, searched for ".." and put together again by `joinAll`. `checkedJoinFilename`
 * narrows and cleans a name first and then leaves the join to `checkedJoin`. The functions that
 * give a `string_view` return a part of their argument or an empty view, so the argument's text
 * must outlive the result.
 */
#include "files/fs/file_path.h"

#include <algorithm>
#include <vector>

#include "core/ascii.h"
#include "core/log_base.h"
#include "platform/file_system.h"

namespace quorvan::_qvFilePath {
namespace {

constexpr size_t npos = std::string_view::npos;

// Without the empty elements and ".".
std::vector<std::string_view> elementsOf(std::string_view path) {
  // The elements are views into `path`, whose text must outlive them. "/a//./b/.." gives "a", "b"
  // and "..", the last being left for the caller to refuse or resolve.
  std::vector<std::string_view> elements;
  while (!path.empty()) {
    const std::string_view element = path.substr(0, path.find('/'));
    if (!element.empty() && element != ".") elements.push_back(element);
    // The last element has no '/' behind it, so its size plus one would pass the end; the minimum
    // empties the path instead and ends the loop.
    path.remove_prefix(std::min(element.size() + 1, path.size()));
  }
  return elements;
}

std::string joinAll(std::string_view start, const std::vector<std::string_view>& elements) {
  std::string path{start};
  for (const std::string_view element : elements) {
    // No '/' goes in front of the first element of an empty start, which would turn "a" into the
    // absolute "/a", and none after a start of "/", which would give "//a".
    if (!path.empty() && !path.ends_with('/')) path += '/';
    path += element;
  }
  return path.empty() ? "." : path;
}

std::string_view afterServerAndShare(std::string_view path) {
  // Expects the text behind the leading "//": "srv/share/a" gives "/a". Where no '/' follows the
  // share, nothing is left.
  const size_t serverEnd = path.find('/');
  const size_t shareEnd = serverEnd == npos ? npos : path.find('/', serverEnd + 1);
  return shareEnd == npos ? std::string_view{} : path.substr(shareEnd);
}

std::string_view withoutPrefix(std::string_view path) {
  constexpr std::string_view longUncPrefix = "//?/UNC/";
  // Tested before the shorter "//?/", with which it also begins; otherwise "//?/UNC/srv/share/a"
  // would keep "UNC/srv/share/a" as if these were folders.
  if (path.starts_with(longUncPrefix)) return afterServerAndShare(path.substr(longUncPrefix.size()));

  // A drive may still follow this prefix: "//?/c:/x" becomes "c:/x" here and "/x" in the last
  // step.
  if (path.starts_with("//?/") || path.starts_with("//./")) path.remove_prefix(4);
  if (path.starts_with("//")) return afterServerAndShare(path.substr(2));
  // A drive is a letter; "1:x" or "_:x" is a name.
  return path.size() >= 2 && isAlpha(path[0]) && path[1] == ':' ? path.substr(2) : path;
}

void replaceColons(std::string& path, LogBase& log) {
  constexpr size_t firstIndexAfterDrive = 8;  // a drive's colon may stand inside a long-path prefix

  const size_t first = path.find(':');
  // A first colon below index 8 counts as the drive's, and the search goes on behind it: "c:/a:b"
  // has colons at 1 and 4 and becomes "c:/a_b". A first colon further on is replaced itself, with
  // all that follow.
  const bool keepsDrive = first < firstIndexAfterDrive;
  const size_t from = keepsDrive ? path.find(':', first + 1) : first;
  if (first == 0 || from == npos) return;

  log.logInfo(keepsDrive ? "The : character is not allowed in Windows filenames.."
                         : "The : character is not allowed in Windows filenames.");
  log.logData("filename", path);
  std::replace(path.begin() + static_cast<ptrdiff_t>(from), path.end(), ':', '_');
  log.logData("modifiedFilename", path);
}

bool isDeviceName(std::string_view name) {
  constexpr std::string_view plainDevices[] = {"con", "clock$", "prn", "aux", "nul"};

  const size_t dot = name.find('.');
  if (dot == npos) return false;

  // The stem ends at the first dot, not the last, and case does not count: "CON.tar.gz" gives
  // "con".
  const std::string stem = toLowerAscii(name.substr(0, dot));
  const bool isPort =
      stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && isDigit(stem[3]);
  return isPort || std::ranges::count(plainDevices, stem) > 0;
}

// The length of the character at `at` when it is one that no name on disk may show: a C0 control, DEL, a C1
// control (U+0080 to U+009F) or a bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069), which makes a name read otherwise than it is; 0 for any other character.
size_t hiddenCharacterAt(std::string_view name, size_t at) {
  // Past the end this reads 0, which is no UTF-8 continuation byte, so a sequence cut off by the
  // end of the name matches nothing. `at` itself must lie inside the name, since a 0 there would
  // count as a control character.
  const auto byte = [&](size_t i) { return i < name.size() ? static_cast<uint8_t>(name[i]) : 0; };
  const uint8_t first = byte(at);
  if (first < 0x20 || first == 0x7F) return 1;
  if (first == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;
  if (first == 0xD8 && byte(at + 1) == 0x9C) return 2;
  if (first != 0xE2) return 0;
  const uint8_t second = byte(at + 1);
  const uint8_t third = byte(at + 2);
  // In UTF-8, U+200E is E2 80 8E and U+202A to U+202E are E2 80 AA to E2 80 AE; the next test
  // takes E2 81 A6 to E2 81 A9, which are U+2066 to U+2069.
  if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) return 3;
  if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;
  return 0;
}

// The name with each such character as '_', and a log line that names the name as it came.
std::string withoutHiddenCharacters(std::string_view name, LogBase& log) {
  std::string out;
  bool replaced = false;
  for (size_t at = 0; at < name.size();) {
    const size_t length = hiddenCharacterAt(name, at);
    if (length == 0) {
      // Copying byte by byte keeps longer characters whole: their continuation bytes lie between
      // 0x80 and 0xBF, and none of these starts a hidden character.
      out += name[at++];
      continue;
    }
    // One '_' stands for the whole sequence, so "a", U+202E, "b" shrinks from five bytes to the
    // three of "a_b".
    out += '_';
    at += length;
    replaced = true;
  }
  if (replaced) {
    log.logInfo("A control or bidirectional formatting character of the name is written as '_'.");
    log.logDataQp("name", name);
  }
  return out;
}

}  // namespace

std::optional<std::string> checkedJoin(std::string_view directory, std::string_view outsideName, LogBase& log,
                                       OutsideSeparators separators) {
  if (containsChar(outsideName, '\0')) return log.fail("The path contains a NUL character.");

  const std::string relative = separators == OutsideSeparators::SlashOnly
                                   ? std::string{trimmedLeft(outsideName, "/")}
                                   : stripToRelative(outsideName);
  // The views point into `relative`, which therefore has to be a named string that lives until the
  // join.
  const std::vector<std::string_view> elements = elementsOf(relative);
  // Whole elements are compared, so "a..b" passes, while "a/../b" is refused although it would end
  // inside the directory.
  if (std::ranges::count(elements, "..") > 0) {
    return log.fail("The path would lead out of the target directory.", "path", outsideName);
  }
  return joinAll(directory, elements);
}

std::optional<std::string> checkedJoinName(std::string_view directory, std::string_view name, LogBase& log) {
  // The length 2 is given because a view made from the bare literal would stop at the NUL and
  // search for '/' alone.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view{"/\0", 2}) != npos) {
    log.logError("The name cannot be a local file name.");
    log.logDataQp("name", name);
    return std::nullopt;
  }
  return joinLocal(directory, name);
}

std::optional<std::string> checkedJoinFilename(std::string_view directory, std::string_view outsideName,
                                               LogBase& log, SavedNameFolders folders,
                                               OutsideSeparators separators) {
  // The cut is made at '/' and '\' alike, whatever `separators` says: "a\b.txt" is saved as
  // "b.txt".
  const std::string_view name =
      folders == SavedNameFolders::Drop ? getFinalPathPart(outsideName) : outsideName;
  // Refuses "", "a/" and "a/.", for which the join would give a folder instead of a file. A final
  // ".." passes here and is refused by `checkedJoin`.
  if (getFinalPathPart(name).empty() || getFinalPathPart(name) == ".")
    return log.fail("The path names no file.", "path", outsideName);

  // The "./" keeps a name such as "a:b" from being taken for a drive. No character made '_' is a separator or
  // a dot, so the name keeps its elements.
  if (containsChar(name, '\0')) return log.fail("The path contains a NUL character.");
  if (folders == SavedNameFolders::Inside) {
    // A root (a UNC or long-path prefix begins with one) or a drive, with its folders or relative to the
    // drive's current folder ("c:x.html"): a place of its own.
    std::string slashed{name};
    std::ranges::replace(slashed, '\\', '/');
    if (slashed.starts_with('/') || (slashed.size() >= 2 && isAlpha(slashed[0]) && slashed[1] == ':'))
      return log.fail("The path would lead out of the target directory.", "path", outsideName);
  }
  // Under `Keep` too a first element such as "c:a.png" is a name, not a drive: a link to the file names it
  // so.
  const std::string visible = withoutHiddenCharacters(name, log);
  // Under `Keep`, the "./" also turns a root into plain folders: "/etc/x" becomes ".//etc/x",
  // whose elements "etc" and "x" land below the directory.
  return checkedJoin(directory, "./" + visible, log, separators);
}

std::string savedFilename(std::string_view name, LogBase& log) {
  return withoutHiddenCharacters(name, log);
}

std::string stripToRelative(std::string_view path) {
  std::string slashed{path};
  // This has to come first, as `withoutPrefix` knows its prefixes only with '/'. "c:\a\b" becomes
  // "c:/a/b", then "/a/b", then "a/b".
  std::ranges::replace(slashed, '\\', '/');
  return std::string{trimmedLeft(withoutPrefix(slashed), "/")};
}

std::string_view getFinalPathPart(std::string_view path) {
  return path.substr(stripFinalPathPart(path).size());
}

std::string_view stripFinalPathPart(std::string_view path) {
  // Without a separator the search gives `npos`, and adding 1 wraps it to 0: the folder part is
  // empty and `getFinalPathPart` returns the whole path.
  return path.substr(0, path.find_last_of("/\\") + 1);
}

std::string sanitizeWindowsPath(std::string_view original, bool checkDeviceNames, LogBase& log) {
  struct Forbidden {
    char character;
    std::string_view message;
  };
  static constexpr Forbidden forbidden[] = {
      {'|', "The | character is not allowed in Windows filenames."},
      {'?', "The ? character is not allowed in Windows filenames."},
      {'*', "The asterisk character is not allowed in Windows filenames."},
      {'<', "The open-angle-bracket character is not allowed in Windows filenames."},
      {'>', "The close-angle-bracket character is not allowed in Windows filenames."},
      {'"', "The double-quote character is not allowed in Windows filenames."},
  };
  constexpr std::string_view longPathPrefix = R"(\\?)";

  std::string path{original};
  replaceColons(path, log);

  // The '?' of a long-path prefix must survive, so the search starts behind it. The index stays
  // valid through the loop because each replacement keeps the length.
  const size_t from = path.starts_with(longPathPrefix) ? longPathPrefix.size() : 0;
  for (const auto& [character, message] : forbidden) {
    if (path.find(character, from) == npos) continue;

    log.logInfo(message);
    log.logData("filename", path);
    std::replace(path.begin() + static_cast<ptrdiff_t>(from), path.end(), character, '_');
  }
  // Done before the device check, so that a name which becomes "con.txt" only by losing a line
  // break is still caught. "a/con.txt" then turns into "a/_con.txt".
  std::erase_if(path, [](char c) { return c == '\r' || c == '\n'; });

  if (checkDeviceNames && isDeviceName(getFinalPathPart(path)))
    path.insert(stripFinalPathPart(path).size(), "_");
  return path;
}

std::string joinLocal(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

std::string_view getLocalName(std::string_view path) {
  return path.substr(getLocalDirectory(path).size());
}

std::string_view getLocalDirectory(std::string_view path) {
  // As in `stripFinalPathPart`, `npos` plus 1 is 0, so a bare name has an empty directory. A '\'
  // is an ordinary character here.
  return path.substr(0, path.rfind('/') + 1);
}

std::string combineDirAndFilename(std::string_view directory, std::string_view path) {
  return joinLocal(directory, getFinalPathPart(path));
}

std::string combineDirAndPath(std::string_view directory, std::string_view path) {
  if (path == ".") return std::string{directory};
  if (path == "..") return std::string{removeLastPathPart(directory)};
  // With a directory, the leading slashes go: "d" and "/a" give "d/a". With an empty one they
  // stay, so "/a" remains absolute. Only a path that is exactly ".." goes up; "../a" is joined as
  // text.
  return joinLocal(directory, directory.empty() ? path : trimmedLeft(path, "/"));
}

std::string absoluteOrCombine(std::string_view directory, std::string_view path) {
  return isAbsolutePath(path) ? std::string{path} : combineDirAndPath(directory, path);
}

std::string_view removeLastPathPart(std::string_view path) {
  // The size test spares the root, which would otherwise become empty; "/" gives "/".
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return containsChar(path, '/') ? getLocalDirectory(path) : path;
}

std::string canonicalizePath(std::string_view path) {
  std::vector<std::string_view> kept;
  for (const std::string_view element : elementsOf(path)) {
    // A ".." takes back the element before it, unless that is itself a ".." that was kept:
    // "../../a" stays as it is. At the root there is nothing to go up to, so "/../a" gives "/a".
    if (element == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (element != ".." || !isAbsolutePath(path)) {
      kept.push_back(element);
    }
  }

  std::string canonical = joinAll(isAbsolutePath(path) ? "/" : "", kept);
  // A trailing '/' survives: "/a/./b/../c/" gives "/a/c/".
  if (path.ends_with('/') && !canonical.ends_with('/')) canonical += '/';
  return canonical;
}

std::string getFullPath(std::string_view path) {
  if (path.empty()) return {};
  // Both branches become a `string_view`. The joined string is a temporary that lives until the
  // end of this statement, long enough because `canonicalizePath` returns a string of its own.
  return canonicalizePath(isAbsolutePath(path) ? path : joinLocal(platform::currentDirectory(), path));
}

}  // namespace quorvan::_qvFilePath
