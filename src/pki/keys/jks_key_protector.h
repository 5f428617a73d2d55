#pragma once

// The cipher with which a JKS key store protects its private keys: a key stream from SHA-1 between a salt and
// a check value. The password is the one of `utf16BePassword`.

#include <optional>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

std::optional<DataBuffer> jksEncrypt(ByteView password, ByteView plain, LogBase& log);
std::optional<DataBuffer> jksDecrypt(ByteView password, ByteView blob, LogBase& log);

}  // namespace quorvan
