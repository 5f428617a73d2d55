#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/file_matching_spec.h"
#include "files/fs/file_info.h"
#include "files/io/io_params.h"

namespace quorvan {

// A directory search: '*' stands for any run of characters and '?' for one, case is ignored, and "*.*"
// matches every name.
bool matchesFilePattern(std::string_view name, std::string_view pattern);

// One entry of a walk. Its `path` starts with the base directory as it was given.
struct ListedFile : qvFileInfo {
  std::string relativePath;
};

// Collects what lies in a directory, or below it, and passes the filters. Each directory gives its files and
// then its subdirectories, in byte order; deeper directories follow. Links to directories are not entered.
struct _qvFileList2 {
  std::string baseDir = ".";
  std::string pattern = "*.*";
  bool recurse = false;
  bool includeHidden = true;
  bool skipInaccessibleDirs = false;

  // A directory that these exclude is neither listed nor entered.
  FileMatchingSpec rules{};
  std::vector<std::string> excludedDirNames{};

  // Subdirectories are listed only with `recurse`, and only if they have the extension, if any, that the
  // pattern asks for. Only with `recurse` is a directory that cannot be listed a failure.
  [[nodiscard]] std::optional<std::vector<ListedFile>> addFiles(_qvIoParams& io, LogBase& log) const;
};

namespace _qvFileList {

// The paths of the matching files, or subdirectories, directly in a directory, in byte order. A missing
// directory has none.
std::vector<std::string> getFilesInDirectory(std::string_view directory, std::string_view pattern,
                                             const FileMatchingSpec& rules = {});
std::vector<std::string> getDirsInDirectory(std::string_view directory, std::string_view pattern,
                                            const FileMatchingSpec& rules = {});

struct TreeTotals {
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t directories = 0;
};

// Fails only when it is stopped: by the application, or by `afterDirectory`, which may keep a connection
// alive during a long walk.
[[nodiscard]] std::optional<TreeTotals> treeSize(std::string_view root, bool recurse,
                                                 const FileMatchingSpec& rules,
                                                 const std::function<bool()>& afterDirectory, _qvIoParams& io,
                                                 LogBase& log);

}  // namespace _qvFileList
}  // namespace quorvan
