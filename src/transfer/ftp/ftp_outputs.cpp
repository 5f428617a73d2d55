/*
 * Converts the line ends of a download, or inflates its zlib data, on the way to the next output.
 * One flag carries the line-end state from write to write. Once the last write is done, finish
 * must be called to release a CR still held.
 */
#include "transfer/ftp/ftp_outputs.h"

namespace quorvan {

bool OutputPipeCrlf::_writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) {
  if (m_mode == 0) return m_next.writeBytes(bytes, io, log);
  DataBuffer out;
  for (const uint8_t byte : bytes) {
    switch (m_mode) {
      case 1:
        // A CR is written once the next byte shows whether an LF goes with it.
        if (m_afterCr) {
          m_afterCr = false;
          out.appendStr("\r\n");
          if (byte == '\n') continue;
        }
        if (byte == '\r') {
          m_afterCr = true;
        } else if (byte == '\n') {
          out.appendStr("\r\n");
        } else {
          out.appendChar(byte);
        }
        break;
      case 2:
        // In "a\r\nb" the CR has already gone out as LF, so the LF behind it is dropped and "a\nb"
        // results.
        if (byte == '\n' && m_afterCr) {
          m_afterCr = false;
          continue;
        }
        m_afterCr = byte == '\r';
        out.appendChar(byte == '\r' ? '\n' : byte);
        break;
      default:
        if (byte == '\n' && m_afterCr) {
          m_afterCr = false;
          continue;
        }
        m_afterCr = byte == '\r';
        out.appendChar(byte == '\n' ? '\r' : byte);
    }
  }
  // `out` is empty when the write held just a CR kept back or an LF already accounted for; that
  // counts as success without a call to the next output.
  return out.empty() || m_next.writeBytes(out, io, log);
}

bool OutputPipeCrlf::finish(_qvIoParams& io, LogBase& log) {
  if (m_mode != 1 || !m_afterCr) return true;
  m_afterCr = false;
  return m_next.writeString("\r", io, log);
}

bool InflatingOutput::_writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) {
  return m_inflater.write(
      bytes, [&](ByteView inflated) { return m_next.writeBytes(inflated, io, log); }, log);
}

}  // namespace quorvan
