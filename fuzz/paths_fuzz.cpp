// No name from outside may lead out of the directory.
#include <cstdlib>

#include "core/log_base.h"
#include "files/fs/file_list.h"
#include "files/fs/file_path.h"

using namespace quorvan;
using namespace _qvFilePath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name = asText({data, size});
  LogNull log;

  for (const auto& path : {checkedJoin("/top/out", name, log), checkedJoinFilename("/top/out", name, log)}) {
    // The added slash lets the directory itself pass, while a sibling such as "/top/outside" still
    // fails the prefix test.
    if (path && (canonicalizePath(*path) != *path || !(*path + '/').starts_with("/top/out/"))) std::abort();
  }
  sanitizeWindowsPath(name, true, log);
  // The input is cut in two: of 5 bytes, the last 3 are the first argument and the first 2 the
  // second.
  matchesFilePattern(name.substr(size / 2), name.substr(0, size / 2));
  return 0;
}
