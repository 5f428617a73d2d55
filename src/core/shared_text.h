#pragma once

#include <memory>

#include "core/xstring.h"

namespace quorvan {

// A text that several owners hold at once, the last of them freeing it: a result that can be read again and
// again is handed out each time without a copy. Null stands for no text.
using SharedText = std::shared_ptr<const XString>;

}  // namespace quorvan
