#pragma once

#include <algorithm>

#include "core/byte_reader.h"
#include "net/socket/byte_stream.h"

namespace quorvan {

// A peer that says its piece in parts of `pieceSize` bytes, whatever it is told, and then hangs up.
class ReplayStream final : public ByteStream {
public:
  ReplayStream(ByteView bytes, size_t pieceSize) : m_in{bytes}, m_pieceSize{pieceSize} {}

  bool receive(DataBuffer& out, size_t, uint32_t, SocketParams& sp, LogBase&) override {
    sp.connectionClosed = m_in.atEnd();
    out.append(m_in.bytes(std::min(m_pieceSize, m_in.remaining())));
    return !sp.connectionClosed;
  }

  bool send(ByteView, uint32_t, SocketParams&, LogBase&) override { return true; }
  bool waitReadable(uint32_t, SocketParams&, LogBase&) override { return true; }
  bool hasBufferedData() const override { return !m_in.atEnd(); }
  bool isConnected(LogBase&) override { return true; }
  bool close(const CloseOptions&, SocketParams&, LogBase&) override { return true; }
  Ref<QuorvanSocket> getUnderlyingSocket() override { return nullptr; }

private:
  ByteReader m_in;
  size_t m_pieceSize;
};

}  // namespace quorvan
