#pragma once

#include "archive/extraction_folder.h"
#include "archive/zip/zip_system.h"

namespace quorvan {

class ProgressMonitor;
enum class OpenError;

// Writes entries as files below a directory.
class ZipExtractor {
public:
  struct Options {
    bool dropDirectories = false;
    bool onlyNewer = false;
    std::optional<std::string_view> pattern;
  };

  ZipExtractor(const ZipSettings& settings, std::string_view directory, Options options,
               ProgressMonitor& monitor, LogBase& log);

  // An entry that fails does not stop the others. Returns the number of files written. A call that fails
  // or is stopped puts back the caller's links that its files replaced.
  std::optional<int> extractAll(const ZipSystem::Entries& entries);
  [[nodiscard]] bool extractOne(const ZipEntry& entry);

private:
  std::optional<int> extractSelected(const ZipSystem::Entries& entries);
  bool extract(const ZipEntry& entry);
  std::string_view nameOf(const ZipEntry& entry) const;
  bool mustKeepExisting(const ZipEntry& entry) const;
  bool isSelected(const ZipEntry& entry) const;
  // A refusal that `IgnoreAccessDenied` lets the entry pass over.
  bool isPassedOver(OpenError error) const;
  bool extractFile(const ZipEntry& entry);
  bool fill(OutputFile& file, const ZipEntry& entry);

  const ZipSettings& m_settings;
  ExtractionFolder m_folder;
  Options m_options;
  ProgressMonitor& m_monitor;
  LogBase& m_log;
  int m_fileCount = 0;
};

}  // namespace quorvan
