#include "crypto/hash/hash_file.h"

#include "files/io/file_source.h"
#include "runtime/progress_monitor.h"

namespace quorvan::FileSys {

std::optional<Digest> hashFile(HashId id, std::string_view path, ProgressMonitor* monitor, LogBase& log) {
  _qvFileDataSource source;
  if (!source.openDataSourceFile(path, log)) return std::nullopt;

  if (monitor) monitor->progressReset(static_cast<int64_t>(source.getSize().value_or(0)));
  return _qvHash::hashDataSource(source, id, nullptr, monitor, log);
}

}  // namespace quorvan::FileSys
