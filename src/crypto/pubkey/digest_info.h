#pragma once

#include <optional>

#include "core/data_buffer.h"
#include "crypto/hash/hash_id.h"

namespace quorvan {

class LogBase;

// The hash's AlgorithmIdentifier should carry a NULL, but some signers leave it out.
enum class NullParameter : uint8_t { Present, Absent };

// The DER that a PKCS#1 v1.5 signature covers (RFC 8017, 9.2), for a digest of the algorithm's length.
std::optional<DataBuffer> makeDigestInfo(ByteView digest, HashId hash, NullParameter parameter, LogBase& log);

}  // namespace quorvan
