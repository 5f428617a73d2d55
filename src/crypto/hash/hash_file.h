#pragma once

#include "crypto/hash/hash.h"

namespace quorvan::FileSys {

// The monitor, if there is one, starts a phase whose total is the size of the file.
[[nodiscard]] std::optional<Digest> hashFile(HashId id, std::string_view path, ProgressMonitor* monitor,
                                             LogBase& log);

}  // namespace quorvan::FileSys
