/*
 * Cuts a file into numbered parts, joins such parts again, and compares two files byte by byte.
 * Numbering starts at 1 for both split and reassemble, and both get their names from pathOf, so
 * they must be given the same directory, prefix and extension. Each output counts as written only
 * once its commit has succeeded.
 */
#include "files/fs/file_parts.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"
#include "files/io/file_source.h"

namespace quorvan {

FileParts::FileParts(std::string_view directory, std::string_view prefix, std::string_view extension)
    : m_directory{directory}, m_prefix{trimmed(prefix)}, m_extension{extension} {
  // The dot is dropped here because pathOf puts one in: ".spl" and "spl" both give "part1.spl".
  replaceFirstOccurrence(m_extension, ".", "");
  trimWhitespace(m_extension);
}

std::string FileParts::pathOf(uint64_t number) const {
  return _qvFilePath::combineDirAndFilename(m_directory,
                                            m_prefix + std::to_string(number) + '.' + m_extension);
}

bool FileParts::split(std::string_view path, uint64_t partSize, LogBase& log) const {
  _qvFileDataSource source;
  if (!source.openDataSourceFile(path, log)) return log.fail("Failed to open input file.");

  const std::optional<uint64_t> size = source.measureSize(log);
  if (!size) return log.fail("Unable to get file size.");
  log.logDataLong("fileSize", static_cast<int64_t>(*size));

  _qvIoParams io;
  for (uint64_t number = 1; source.getNumBytesRead() < *size; ++number) {
    // The last part takes what is left: 10 bytes with a part size of 4 give parts of 4, 4 and 2.
    const uint64_t count = std::min(partSize, *size - source.getNumBytesRead());
    log.logData("outputFile", pathOf(number));

    OutputFile part;
    if (!part.create(pathOf(number), log)) return log.fail("Failed to open output file.");
    if (!source.copyNToOutput(part, count, io, log) || !part.commit(log)) {
      return log.fail("Failed to write output file.");
    }
    log.logDataLong("numBytesWritten", static_cast<int64_t>(count));
  }
  // The parts were cut to the size measured at the start, so success also depends on the source
  // still having it.
  return source.keptItsSize(*size, log);
}

bool FileParts::reassemble(std::string_view path, LogBase& log) const {
  _qvFileDataSource part;
  OutputFile output;
  // The first part is opened before the output is created, so without it no output is begun.
  if (!part.openDataSourceFile(pathOf(1), log) || !output.create(path, log)) return false;

  _qvIoParams io;
  // A missing next part is the regular end and the only way to the commit: with parts 1, 2 and 4,
  // the result holds 1 and 2. A failed copy or open leaves the output uncommitted.
  for (uint64_t next = 2; part.copyToOutput(output, io, log); ++next) {
    if (!FileSys::fileExists(pathOf(next))) return output.commit(log);
    if (!part.openDataSourceFile(pathOf(next), log)) break;
  }
  return false;
}

std::optional<bool> fileContentsEqual(std::string_view firstPath, std::string_view secondPath, LogBase& log) {
  _qvFileDataSource first;
  _qvFileDataSource second;
  if (!first.openDataSourceFile(firstPath, log) || !second.openDataSourceFile(secondPath, log))
    return std::nullopt;

  if (first.getSize() != second.getSize()) {
    log.logInfo("File sizes are different.");
    return false;
  }

  _qvIoParams io;
  for (;;) {
    const std::optional<ByteView> one = first.nextChunk(_qvDataSource::chunkSize, io, log);
    if (!one) {
      log.logError("Failed to read more from file 1 source.");
      return std::nullopt;
    }

    const std::optional<ByteView> other = second.nextChunk(_qvDataSource::chunkSize, io, log);
    if (!other) {
      log.logError("Failed to read more from file 2 source.");
      return std::nullopt;
    }

    // The sizes were equal at the start, so chunks of different length leave the question
    // undecided instead of proving a difference.
    if (one->size() != other->size()) {
      log.logError("Failed to read equal amounts from each file.");
      return std::nullopt;
    }
    // Two empty chunks mean that both ends were reached without a difference, which gives true.
    // Otherwise the bytes differ and the chunk is not empty, which gives false.
    if (one->empty() || !equalBytes(*one, *other)) return one->empty();
  }
}

}  // namespace quorvan
