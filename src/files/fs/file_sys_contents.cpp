#include "core/log_base.h"
#include "files/fs/file_sys.h"
#include "files/io/file_handle.h"

namespace quorvan::FileSys {
namespace {

bool failWrite(std::string_view path, std::string_view message, LogBase& log) {
  log.logData("filename", path);
  return log.fail(message);
}

}  // namespace

std::optional<DataBuffer> readEntireFile(std::string_view path, LogBase& log) {
  QuorvanHandle file;
  DataBuffer bytes;
  if (!file.openForRead(path, log) || !file.readUpTo(UINT64_MAX, bytes, log)) return std::nullopt;
  return bytes;
}

bool writeEntireFile(std::string_view path, ByteView bytes, LogBase& log) {
  QuorvanHandle file;
  if (!file.openForWrite(path, log)) return failWrite(path, "Failed to write complete file (7)", log);
  if (file.writeBytes(bytes, log) && file.closeHandle(log)) return true;
  return failWrite(path, "Failed to write complete file (1)", log);
}

bool writeFileWithHeader(std::string_view path, ByteView header, ByteView data, LogBase& log) {
  QuorvanHandle file;
  if (!file.openForWrite(path, log)) return false;
  if (!file.writeBytes(header, log)) return log.fail("Failed to write header");
  if (!file.writeBytes(data, log)) return log.fail("Failed to write file data after header.");
  return file.closeHandle(log);
}

bool appendToFile(std::string_view path, ByteView bytes, LogBase& log) {
  if (bytes.empty()) return true;

  QuorvanHandle file;
  if (!file.openForAppend(path, log)) return false;
  if (file.writeBytes(bytes, log) && file.closeHandle(log)) return true;
  return failWrite(path, "Failed to write complete file (2)", log);
}

}  // namespace quorvan::FileSys
