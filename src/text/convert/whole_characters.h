#pragma once

#include "core/bytes.h"

namespace quorvan {

// The length of `bytes` without the character, if any, that their end cuts in two.
size_t sizeOfWholeCharacters(ByteView bytes, int codePage);

}  // namespace quorvan
