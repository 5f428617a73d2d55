#pragma once

#include <memory>

#include "files/io/output.h"

namespace quorvan {

// Collects small writes and passes them on in large pieces. A failure of the target sticks, so an encoder may
// put bytes freely, glance at `failed()` now and then, and rely on the final `flush`, which it must call.
class BufferedOutput final : public _qvOutput {
public:
  BufferedOutput(_qvOutput& target, _qvIoParams& io, LogBase& log);

  void putByte(uint8_t byte) {
    if (m_held == capacity) passOn();
    m_buffer[m_held++] = byte;
  }

  [[nodiscard]] bool flush();
  [[nodiscard]] bool failed() const { return m_failed; }

private:
  static constexpr size_t capacity = 64 * 1024;

  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;
  void passOn();
  void forward(ByteView bytes);

  _qvOutput& m_target;
  _qvIoParams& m_io;
  LogBase& m_log;
  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_held = 0;
  bool m_failed = false;
};

}  // namespace quorvan
