#pragma once

#include "crypto/pubkey/dsa.h"

namespace quorvan {

// The body of a "DSA PARAMETERS" block, as a key with only p, q and g.
std::optional<dsa_key> readDsaParameters(ByteView der, LogBase& log);

}  // namespace quorvan
