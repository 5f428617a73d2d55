#pragma once

#include <optional>
#include <string>

#include "core/data_buffer.h"

namespace quorvan {
class MemoryData;
}

namespace quorvan::zip {

// What the end records of an archive say of its central directory.
struct DirectoryLocation {
  static std::optional<DirectoryLocation> find(MemoryData& image, LogBase& log);

  // The records that follow the directory, with those of ZIP64 where they are needed.
  DataBuffer endRecords(bool forceZip64, LogBase& log) const;

  uint64_t entryCount = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  // The length of a program in front of the archive, if the stored offsets do not count it.
  uint64_t prefixSize = 0;
  std::string comment;
};

}  // namespace quorvan::zip
