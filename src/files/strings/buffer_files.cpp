// The members of DataBuffer that read and write files.
#include <new>

#include "core/byte_reader.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "files/fs/file_sys.h"
#include "files/io/file_handle.h"

namespace quorvan {
namespace {

constexpr size_t lengthFieldSize = sizeof(uint32_t);

// A whole file is held in one block, and a script's Buffer holds less than 4 GiB.
constexpr uint64_t largestWholeFile = (uint64_t{1} << 32) - 1;

Failure failTooLarge(uint64_t size, LogBase& log) {
  return log.fail("Out of memory for data buffer", "fileSize", static_cast<int64_t>(size));
}

// A file too short for a length counts as empty, and leaves `header` as it was.
bool readHeader(QuorvanHandle& file, std::string_view path, size_t maxSize, DataBuffer& header,
                LogBase& log) {
  DataBuffer lengthField;
  if (!file.openRegularForRead(path, log) || !file.readUpTo(lengthFieldSize, lengthField, log)) return false;

  ByteReader in{lengthField};
  const size_t size = in.u32le();
  if (!in.ok()) {
    log.logError("File is empty or too small");
    return true;
  }
  if (size <= lengthFieldSize || size > maxSize) return log.fail("Invalid header size", "path", path);

  header.clear();
  if (file.readUpTo(size - lengthFieldSize, header, log) != size - lengthFieldSize)
    return log.fail("Failed to read the entire header", "path", path);
  return true;
}

}  // namespace

// A pipe or device, whose size is unknown, is read to its end up to the same limit.
bool DataBuffer::appendRestOfFile(QuorvanHandle& file, LogBase& log) {
  const std::optional<platform::FileStatus> status = file.getStatus();
  if (status && status->size > largestWholeFile) return failTooLarge(status->size, log);

  const size_t start = size();
  try {
    const std::optional<size_t> count = file.readUpTo(largestWholeFile + 1, *this, log);
    if (count && *count <= largestWholeFile) return true;
    resize(start);
    if (!count) return false;
    return failTooLarge(*count, log);
  } catch (const std::bad_alloc&) {
    const size_t reached = size();
    resize(start);
    return log.fail("Out of memory", "fileSize", static_cast<int64_t>(reached - start));
  }
}

bool DataBuffer::loadFileUtf8(std::string_view path, LogBase& log) {
  LogContextExitor context{log, "loadFileX"};
  clearWithDeallocate();

  QuorvanHandle file;
  if (!file.openRegularForRead(path, log)) return log.fail("Failed to open for read.");
  if (appendRestOfFile(file, log)) return true;

  clearWithDeallocate();
  return log.fail("Failed to read the entire file (2)", "path", path);
}

bool DataBuffer::loadFileChunk(std::string_view path, uint64_t offset, size_t maxSize, LogBase& log) {
  LogContextExitor context{log, "loadFileChunk"};
  clearWithDeallocate();

  QuorvanHandle file;
  return file.openRegularForRead(path, log) && file.setFilePointerAbsolute(offset, log) &&
         file.readUpTo(maxSize, *this, log).value_or(0) > 0;
}

bool DataBuffer::saveToFileUtf8(std::string_view path, LogBase& log) const {
  return FileSys::writeEntireFile(path, view(), log);
}

bool DataBuffer::loadFileHeader(std::string_view path, size_t maxHeaderSize, LogBase& log) {
  clearWithDeallocate();
  QuorvanHandle file;
  return readHeader(file, path, maxHeaderSize, *this, log);
}

bool DataBuffer::loadFileWithHeader(std::string_view path, DataBuffer& header, size_t maxHeaderSize,
                                    LogBase& log) {
  clearWithDeallocate();
  QuorvanHandle file;
  return readHeader(file, path, maxHeaderSize, header, log) && appendRestOfFile(file, log);
}

}  // namespace quorvan
