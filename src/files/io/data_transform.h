#pragma once

#include <functional>

#include "core/bytes.h"

namespace quorvan {

class LogBase;

// A length-preserving cipher that a source or an output applies to every byte, as ZIP encryption does. The
// pieces come in order and may have any size. A failure fails the read or the write.
class DataTransform {
public:
  virtual ~DataTransform() = default;

  [[nodiscard]] virtual bool decryptInPlace(MutableBytes bytes, LogBase& log) = 0;
  [[nodiscard]] virtual bool encryptInPlace(MutableBytes bytes, LogBase& log) = 0;
};

// Sees every byte that passes, as it is stored: before decryption, after encryption. This is how a running
// checksum or a transfer counter is attached:
//
//   ZipCRC crc;
//   source.setObserver([&](ByteView bytes) { crc.moreData(bytes); });
using ByteObserver = std::function<void(ByteView)>;

}  // namespace quorvan
