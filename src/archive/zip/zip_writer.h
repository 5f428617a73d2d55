#pragma once

#include <string_view>

// Each of these writes the entries of a ZipSystem, and reports to the monitor. An entry whose file is missing
// or may not be read is left out; any other fault fails the write.
namespace quorvan {

class LogBase;
class ProgressMonitor;
class ZipSystem;
class _qvOutput;

// The output must be able to seek.
[[nodiscard]] bool writeZipToOutput(ZipSystem& system, _qvOutput& output, ProgressMonitor& monitor,
                                    LogBase& log);

// An earlier file, which may be the source of the entries, is replaced only by a complete archive.
[[nodiscard]] bool writeZipFile(ZipSystem& system, std::string_view path, ProgressMonitor& monitor,
                                LogBase& log);

// Onto the end of an archive, whose own entries stay where they are. A failure restores it.
[[nodiscard]] bool quickAppend(ZipSystem& system, std::string_view path, ProgressMonitor& monitor,
                               LogBase& log);

}  // namespace quorvan
