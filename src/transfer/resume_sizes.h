#pragma once

#include <cstdint>

#include "core/log_base.h"

namespace quorvan {

// Which copy a resume continues: the local one (a download) or the remote one (an upload).
enum class ResumeTarget : uint8_t { Local, Remote };

// A resume sends only what the source holds beyond the copy. A copy longer than its source is not a part of
// it, and a server sends nothing for an offset past its end: rather than report that as done, the transfer
// fails, saying which side is longer, before either file is touched. Equal sizes are for the caller.
[[nodiscard]] bool copyFitsSource(ResumeTarget copy, uint64_t copySize, uint64_t sourceSize, LogBase& log);

}  // namespace quorvan
