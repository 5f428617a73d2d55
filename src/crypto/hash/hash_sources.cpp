// Digests and checksums of data sources and files.
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash/crc32.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hasher.h"
#include "crypto/hash/registry.h"
#include "files/io/file_source.h"
#include "files/io/memory_output.h"

namespace quorvan {

bool Hasher::digestDataSource(_qvDataSource& source, DataBuffer* copyTo, ProgressMonitor* monitor,
                              LogBase& log) {
  _qvIoParams io{monitor};
  const auto consume = [&](ByteView chunk) {
    if (copyTo) copyTo->append(chunk);
    update(chunk);
    return !io.consumeProgress(chunk.size(), log);
  };

  if (source.forEachChunk(consume, io, log)) return true;
  if (io.isAborted(log)) log.logError(hashEntry(m_id).abortMessage);
  return false;
}

std::optional<Digest> _qvHash::hashDataSource(_qvDataSource& source, HashId id, DataBuffer* copyTo,
                                              ProgressMonitor* monitor, LogBase& log) {
  if (!hasDigest(id) || id == HashId::Haval || id == HashId::Sha256TreeCombine) {
    return log.fail("Invalid hash algorithm ID for hashing data source", "hashAlg", static_cast<int>(id));
  }

  Hasher hasher{id};
  if (!hasher.digestDataSource(source, copyTo, monitor, log)) return std::nullopt;
  return hasher.finish();
}

std::optional<uint32_t> ZipCRC::fileCRC(std::string_view path, ProgressMonitor* monitor, LogBase& log) {
  LogContextExitor context{log, "fileCRC"};
  _qvFileDataSource source;
  if (!source.openDataSourceFile(path, log)) return std::nullopt;

  ZipCRC crc;
  source.setObserver([&](ByteView bytes) { crc.moreData(bytes); });
  source.setProgressMode(true);

  OutputNull nowhere;
  _qvIoParams io{monitor};
  if (!source.copyToOutput(nowhere, io, log)) return std::nullopt;
  return crc.endStream();
}

}  // namespace quorvan
