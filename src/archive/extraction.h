#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "files/io/file_handle.h"
#include "files/io/output.h"

// The only way from an archive to the disk. No link below the target folder is ever followed.
namespace quorvan {

// The target folder of one extraction, which remembers the directories that it has made or examined.
class ExtractionFolder {
public:
  explicit ExtractionFolder(std::string_view directory);

  // Nothing for a name that would leave the folder.
  std::optional<std::string> pathOf(std::string_view entryName, LogBase& log) const;

  // Both take a result of `pathOf`.
  [[nodiscard]] bool makeDirectory(std::string_view path, LogBase& log);
  [[nodiscard]] bool makeParents(std::string_view filePath, LogBase& log);
  bool wasAccessDenied() const { return m_accessDenied; }

private:
  bool makeLevel(const std::string& path, LogBase& log);

  std::string m_root;
  bool m_hasRoot = false;
  bool m_accessDenied = false;
  std::unordered_set<std::string> m_known;
};

// A file that stays only if it is committed. Until then, whatever had its name is untouched.
class ExtractedFile final : public _qvOutput {
public:
  ~ExtractedFile() override;

  [[nodiscard]] bool create(const std::string& path, uint32_t permissions, LogBase& log);
  [[nodiscard]] bool commit(int64_t accessed, int64_t modified, LogBase& log);
  bool wasAccessDenied() const { return m_file.getOpenError() == OpenError::AccessDenied; }

private:
  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;

  QuorvanHandle m_file;
  std::string m_path;
  std::string m_unfinishedPath;
};

}  // namespace quorvan
