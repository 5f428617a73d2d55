#pragma once

#include "archive/zip/zip_system.h"

namespace quorvan {

class ProgressMonitor;
struct qvFileInfo;

// Adds entries for what lies on disk. The files are read when the archive is written.
class ZipFileAdder {
public:
  struct Options {
    bool recurse = false;
    bool saveExtraPath = false;
    bool includeHidden = true;
  };

  ZipFileAdder(ZipSystem& system, Options options, ProgressMonitor& monitor, LogBase& log)
      : m_system{system}, m_options{options}, m_monitor{monitor}, m_log{log} {}

  // A file, a directory's contents, or what matches a pattern in the final part.
  [[nodiscard]] bool appendFiles(std::string_view pattern);
  // A file, or a directory without its contents.
  [[nodiscard]] bool appendOneFileOrDir(std::string_view path);

private:
  std::string fullPathOf(std::string_view path) const;
  std::string inZipBase(std::string_view path, const std::string& directory, bool namesDirectory) const;
  bool walk(const std::string& directory, std::string_view pattern, const std::string& base);
  // False when the application wants to stop.
  bool add(const qvFileInfo& file, std::string_view name);

  ZipSystem& m_system;
  Options m_options;
  ProgressMonitor& m_monitor;
  LogBase& m_log;
};

}  // namespace quorvan
