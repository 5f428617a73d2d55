#pragma once

#include <algorithm>

#include "core/log_base.h"
#include "files/io/data_source.h"
#include "files/io/output.h"

// An output and a source that fail part of the way, as a full disk and a reset connection do.
namespace quorvan::test {

// Takes `room` bytes, then fails every write, as a full disk does.
class FullOutput final : public _qvOutput {
public:
  explicit FullOutput(size_t room) : m_room{room} {}

protected:
  bool _writeBytes(ByteView bytes, _qvIoParams&, LogBase& log) override {
    if (bytes.size() > m_room) return log.fail("No space left on device.");
    m_room -= bytes.size();
    return true;
  }

private:
  size_t m_room;
};

// Gives the bytes in pieces, then fails where they end, as a connection that is reset does.
class ResetSource final : public _qvDataSource {
public:
  ResetSource(ByteView bytes, size_t pieceSize) : m_rest{bytes}, m_pieceSize{pieceSize} {}
  bool endOfStream() const override { return false; }

protected:
  std::optional<size_t> _readSource(MutableBytes buffer, _qvIoParams&, LogBase& log) override {
    if (m_rest.empty()) return log.fail("Connection reset by peer.");
    const size_t count = std::min({buffer.size(), m_rest.size(), m_pieceSize});
    copyBytes(m_rest.first(count), buffer.data());
    m_rest = m_rest.subspan(count);
    return count;
  }

private:
  ByteView m_rest;
  size_t m_pieceSize;
};

}  // namespace quorvan::test
