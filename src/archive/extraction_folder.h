#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "files/fs/replaced_links.h"
#include "platform/folder.h"

namespace quorvan {

class LogBase;
class OutputFile;
enum class OpenError;

// The folder that an archive is extracted into. `checkedJoin` keeps an entry's name inside it as text; this
// also keeps the entry from going through a link below the root, wherever it leads. The folders are opened
// one name at a time from the root and held, and every file is made inside the folder held for it, so a
// folder swapped for a link later is not followed either: the files keep going where the folder was begun.
// An extraction that does not finish puts back the links at entries' names that its files replaced.
class ExtractionFolder {
public:
  // An empty root is the current directory.
  explicit ExtractionFolder(std::string root) : m_root{std::move(root)} {}
  // Without `finish`, as when a callback throws, the links are put back too.
  ~ExtractionFolder();
  ExtractionFolder(const ExtractionFolder&) = delete;
  ExtractionFolder& operator=(const ExtractionFolder&) = delete;

  // Ends the extraction. One that did not finish (it failed or was stopped) puts back the caller's links
  // that its files replaced; the files at other names stay.
  void finish(bool finished, LogBase& log);

  // Both take the entry's name as the archive has it, and create the directories that are missing.
  [[nodiscard]] bool ensureDirectory(std::string_view name, LogBase& log);
  // An earlier file stays until `output` is committed. A link in the file's place is replaced, not followed.
  // A pipe, a socket or a device there fails the file and stays as it is.
  [[nodiscard]] bool createFile(std::string_view name, OutputFile& output, LogBase& log,
                                std::optional<uint32_t> permissions = {});
  // The same, but a new file too is written under a temporary name and takes its own on `commit`, so that
  // nothing incomplete ever stands under it.
  [[nodiscard]] bool createStagedFile(std::string_view name, OutputFile& output, LogBase& log);

  // What stands at the entry's name, reached as its file would be, links at the name not followed; nothing is
  // made. None where the name is free, or where a folder on the way is missing, a link or cannot be opened:
  // there the file itself would fail, or find its name free.
  std::optional<platform::FileStatus> existing(std::string_view name) const;

  const std::string& root() const { return m_root; }
  // Why the last call failed to make a directory, or `None` when it failed for another reason.
  OpenError directoryError() const { return m_directoryError; }
  // Whether the last call failed because a part of the name is longer than the file system allows.
  bool wasNameTooLong() const { return m_error == std::errc::filename_too_long; }

private:
  struct Target {
    std::string path;  // below the root, for the log
    const platform::Folder* folder;
    std::string leaf;  // the last name of `path`
  };

  bool ensureRoot(LogBase& log);
  const platform::Folder* folderFor(std::string_view directory, LogBase& log);
  std::optional<Target> prepareFile(std::string_view name, LogBase& log);
  bool holdFolder(const Target& target, platform::Folder& copy, LogBase& log);
  bool failForName(std::error_code error, const std::string& path, LogBase& log);
  static bool failForSpecialFile(const std::string& path, LogBase& log);

  std::string m_root;
  platform::Folder m_rootFolder;
  ReplacedLinks m_replacedLinks;
  std::unordered_map<std::string, platform::Folder> m_folders;  // relative to the root, held open
  OpenError m_directoryError{};
  std::error_code m_error;
};

}  // namespace quorvan
