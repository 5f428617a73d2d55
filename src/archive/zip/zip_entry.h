#pragma once

#include <memory>
#include <optional>

#include "archive/zip/zip_record.h"
#include "archive/zip/zip_settings.h"

namespace quorvan {

class MemoryData;
class _qvIoParams;
class _qvOutput;

// One entry of an archive, and where its data is to be found.
struct ZipEntry {
  // Scripts see the numbers.
  enum class Kind { Mapped = 0, File = 1, Data = 2, Directory = 4 };

  // Nothing, with a log line that names the charset, when a name or comment is not text in it.
  static std::optional<ZipEntry> fromRecord(zip::Record record, std::shared_ptr<const MemoryData> image,
                                            int oemCodePage, LogBase& log);

  void setName(std::string_view newName);
  void setData(DataBuffer bytes);
  int64_t modificationTime() const;

  // The uncompressed bytes. Those of a mapped entry are known to be right only once this has succeeded.
  [[nodiscard]] bool inflateTo(_qvOutput& output, const ZipSettings& settings, _qvIoParams& io,
                               LogBase& log) const;

  // These two are for mapped entries.
  [[nodiscard]] bool copyStoredTo(_qvOutput& output, _qvIoParams& io, LogBase& log) const;
  [[nodiscard]] bool acceptsPassword(const ZipSettings& settings, LogBase& log) const;

  int id = 0;
  Kind kind = Kind::Data;
  std::string name;
  std::string comment;
  bool isDirectory = false;
  bool hasNewText = true;           // The name or the comment is not that of `record`.
  std::optional<int64_t> modified;  // Nothing while the time of `record` holds.
  std::optional<bool> textFlag;     // Nothing while that of the archive holds.
  zip::Method method = zip::Method::Deflate;
  int level = ZipSettings::defaultLevel;

  zip::Record record;  // Only a mapped entry has more in it than sizes and attributes.
  std::shared_ptr<const MemoryData> image;
  // For a mapped entry, where the next local header or the central directory begins: its data must end
  // there. Its own offset when another entry has the same local header.
  uint64_t dataLimit = UINT64_MAX;
  std::string path;
  std::shared_ptr<const DataBuffer> data;
};

// The archive's comment as text: as it stands where it is UTF-8, else in the OEM code page, strictly;
// nothing, with a log line that names the code page, where it is neither.
std::optional<std::string> decodeArchiveComment(const std::string& stored, int oemCodePage, LogBase& log);

}  // namespace quorvan
