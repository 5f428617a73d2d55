#pragma once

#include <optional>
#include <string>

#include "core/byte_reader.h"
#include "core/data_buffer.h"
#include "core/log_base.h"

namespace quorvan {

struct SecretKey {
  std::string algorithm;
  DataBuffer bytes = DataBuffer::secure();
};

// A secret key as JCEKS holds it: a serialised SecretKeySpec, encrypted inside a serialised SealedObject.
// Only these two shapes are read; there is no general deserialiser.
class SealedSecretKey {
public:
  static std::optional<SealedSecretKey> sealKey(const SecretKey& key, std::string_view password,
                                                LogBase& log);
  static std::optional<SealedSecretKey> readSecretKey(ByteReader& in, LogBase& log);

  std::optional<SecretKey> unsealKey(std::string_view password, LogBase& log) const;
  ByteView serialized() const { return m_serialized; }

private:
  DataBuffer m_serialized;
};

}  // namespace quorvan
