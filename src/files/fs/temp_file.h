#pragma once

#include "files/io/file_handle.h"

// Temporary files are named after a base name: "report.txt" gives "report_K7Q2.txt", and "" gives
// "x_0MZ4.tmp".
namespace quorvan::FileSys {

// $TMPDIR, else /tmp.
std::string getTempDirectory();

// Creates a file that was not there before, opens it for reading and writing, and returns its path. The
// caller deletes it.
[[nodiscard]] std::optional<std::string> createTempFile(
    std::string_view directory, std::string_view baseName, QuorvanHandle& file, LogBase& log,
    uint32_t permissions = platform::privateFilePermissions);

// The same inside a folder that is held open, which `directory` names in the log. It returns the name alone.
[[nodiscard]] std::optional<std::string> createTempFileIn(
    const platform::Folder& folder, std::string_view directory, std::string_view baseName,
    QuorvanHandle& file, LogBase& log, uint32_t permissions = platform::privateFilePermissions);

// A second, free name for the file `name` inside a folder that is held open, which `directory` names in the
// log. None where the file system gives no file a second name.
[[nodiscard]] std::optional<std::string> linkTempNameIn(const platform::Folder& folder,
                                                        std::string_view directory, std::string_view name,
                                                        std::string_view baseName, LogBase& log);

// The same, filled and closed.
[[nodiscard]] std::optional<std::string> writeTempFile(std::string_view directory, std::string_view baseName,
                                                       ByteView bytes, LogBase& log);

// Only proposes a name that is free now, for a script. Anyone may take it first, even with a link, so the
// library's own files come from `createTempFile`.
[[nodiscard]] std::optional<std::string> getTempFilename(std::string_view directory,
                                                         std::string_view baseName, LogBase& log);

}  // namespace quorvan::FileSys
