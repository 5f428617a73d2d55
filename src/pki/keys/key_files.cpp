/*
 * Reads whole key files into buffers marked secure, and writes private keys to files created with
 * owner-only permissions.
 */
#include "pki/keys/key_files.h"

#include "core/ascii.h"
#include "core/log_base.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"

namespace quorvan {

std::optional<DataBuffer> readKeyFile(std::string_view path, LogBase& log) {
  log.logData("path", path);
  std::optional<DataBuffer> bytes = FileSys::readEntireFile(path, log);
  if (bytes) bytes->setSecure();
  return bytes;
}

bool writePrivateKeyFile(std::string_view path, ByteView bytes, LogBase& log) {
  constexpr uint32_t ownerOnly = 0600;
  log.logData("path", path);

  OutputFile output;
  _qvIoParams io;
  // The chain stops at the first failure, so a file whose write failed is never committed.
  return output.create(path, log, ownerOnly) && output.writeBytes(bytes, io, log) && output.commit(log);
}

std::optional<DataBuffer> readKeyFileIfPath(std::string_view text) {
  // Key texts such as PEM span several lines, so a line break rules out a path before the disk is
  // touched.
  if (text.empty() || containsAnyOf(text, lineBreakChars)) return std::nullopt;

  LogNull silent;
  return readKeyFile(text, silent);
}

}  // namespace quorvan
