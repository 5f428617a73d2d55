#include "files/io/memory_output.h"

#include <algorithm>

#include "core/log_base.h"

namespace quorvan {

bool OutputDataBuffer::seekAbsolute(uint64_t position, LogBase& log) {
  if (position > std::max<uint64_t>(m_target.size(), UINT32_MAX)) {
    return log.fail("The position lies too far beyond the end of the output data buffer.");
  }
  m_position = position;
  return true;
}

bool OutputDataBuffer::seekToEnd(LogBase& log) {
  return seekAbsolute(m_target.size(), log);
}

bool OutputDataBuffer::resetOutput(LogBase&) {
  m_position = std::min(m_start, m_target.size());
  m_target.resize(m_position);
  return true;
}

bool OutputDataBuffer::_writeBytes(ByteView bytes, _qvIoParams&, LogBase&) {
  if (m_position > m_target.size()) m_target.appendCharN(0, m_position - m_target.size());

  const size_t overwritten = std::min(bytes.size(), m_target.size() - m_position);
  copyBytes(bytes.first(overwritten), m_target.data() + m_position);
  m_target.append(bytes.subspan(overwritten));
  m_position += bytes.size();
  return true;
}

bool OutputString::resetOutput(LogBase&) {
  m_target.resize(std::min(m_start, m_target.size()));
  return true;
}

bool OutputString::_writeBytes(ByteView bytes, _qvIoParams&, LogBase&) {
  m_target += asText(bytes);
  return true;
}

bool OutputNull::seekAbsolute(uint64_t position, LogBase&) {
  m_position = position;
  return true;
}

bool OutputNull::resetOutput(LogBase&) {
  m_position = 0;
  m_size = 0;
  return true;
}

bool OutputNull::_writeBytes(ByteView bytes, _qvIoParams&, LogBase&) {
  m_position += bytes.size();
  m_size = std::max(m_size, m_position);
  return true;
}

}  // namespace quorvan
