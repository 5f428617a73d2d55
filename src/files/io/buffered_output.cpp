#include "files/io/buffered_output.h"

namespace quorvan {

BufferedOutput::BufferedOutput(_qvOutput& target, _qvIoParams& io, LogBase& log)
    : m_target{target}, m_io{io}, m_log{log}, m_buffer{std::make_unique_for_overwrite<uint8_t[]>(capacity)} {}

bool BufferedOutput::flush() {
  passOn();
  return !m_failed;
}

bool BufferedOutput::_writeBytes(ByteView bytes, _qvIoParams&, LogBase&) {
  if (bytes.size() > capacity - m_held) passOn();

  if (bytes.size() >= capacity) {
    forward(bytes);
  } else {
    copyBytes(bytes, m_buffer.get() + m_held);
    m_held += bytes.size();
  }
  return !m_failed;
}

void BufferedOutput::passOn() {
  forward({m_buffer.get(), m_held});
  m_held = 0;
}

void BufferedOutput::forward(ByteView bytes) {
  m_failed = m_failed || !m_target.writeBytes(bytes, m_io, m_log);
}

}  // namespace quorvan
