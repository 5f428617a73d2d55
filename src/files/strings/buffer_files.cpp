// The members of DataBuffer that read and write files.
#include "core/byte_reader.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "files/fs/file_sys.h"
#include "files/io/file_handle.h"

namespace quorvan {
namespace {

constexpr size_t lengthFieldSize = sizeof(uint32_t);

// A file too short for a length counts as empty, and leaves `header` as it was.
bool readHeader(QuorvanHandle& file, std::string_view path, size_t maxSize, DataBuffer& header,
                LogBase& log) {
  DataBuffer lengthField;
  if (!file.openForRead(path, log) || !file.readUpTo(lengthFieldSize, lengthField, log)) return false;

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

bool DataBuffer::loadFileUtf8(std::string_view path, LogBase& log) {
  LogContextExitor context{log, "loadFileX"};
  clearWithDeallocate();

  QuorvanHandle file;
  if (!file.openForRead(path, log)) return log.fail("Failed to open for read.");
  if (file.readUpTo(UINT64_MAX, *this, log)) return true;

  clear();
  return log.fail("Failed to read the entire file (2)", "path", path);
}

bool DataBuffer::loadFileChunk(std::string_view path, uint64_t offset, size_t maxSize, LogBase& log) {
  LogContextExitor context{log, "loadFileChunk"};
  clearWithDeallocate();

  QuorvanHandle file;
  return file.openForRead(path, log) && file.setFilePointerAbsolute(offset, log) &&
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
  return readHeader(file, path, maxHeaderSize, header, log) && file.readUpTo(UINT64_MAX, *this, log);
}

}  // namespace quorvan
