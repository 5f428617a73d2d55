#pragma once

#include <optional>
#include <string>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

// The bcrypt password hash in its "$2a$" text form, and the key derivation of OpenSSH's key files.
struct _qvBcrypt {
  static constexpr int minCost = 4;
  static constexpr int maxCost = 31;

  // Hashes under a new salt. The version is "$2a$" or "$2b$".
  static std::optional<std::string> bcryptHash(std::string_view password, std::string_view version, int cost,
                                               LogBase& log);

  // Hashes with the version, cost and salt of `saltText`, which may be a whole stored hash.
  static std::optional<std::string> hashPassword(std::string_view password, std::string_view saltText,
                                                 LogBase& log);

  // Fails for an empty password or salt, no rounds, and a key of no or more than 1,024 bytes.
  static std::optional<DataBuffer> bcryptPbkdf(ByteView password, ByteView salt, uint32_t rounds,
                                               size_t keySize, LogBase& log);
};

}  // namespace quorvan
