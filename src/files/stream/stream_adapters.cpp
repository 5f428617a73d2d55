#include "files/stream/stream_adapters.h"

#include <algorithm>

#include "core/log_base.h"

namespace quorvan {

bool pumpStream(StreamPipe& pipe, const std::function<bool(_qvDataSource&, _qvOutput&)>& engine,
                LogBase& log) {
  if (!pipe.startRunning(true)) return log.fail("Stream already running.");

  StreamDataSource source{pipe, StreamDataSource::Side::Source};
  OutputStream output{pipe, OutputStream::Side::Sink};
  const bool isComplete = engine(source, output) && pipe.sourceFileKeptItsSize(log);
  return pipe.closeSink(isComplete, log) && isComplete;
}

StreamDataSource::StreamDataSource(StreamPipe& pipe, Side side) : m_pipe{pipe}, m_side{side} {
  if (const int64_t length = pipe.getStreamLength(); length >= 0) m_size = length;
}

StreamDataSource::~StreamDataSource() {
  if (m_side == Side::Application && !m_fetched.empty()) m_pipe.putBack(m_fetched);
}

std::optional<size_t> StreamDataSource::_readSource(MutableBytes buffer, _qvIoParams& io, LogBase& log) {
  if (m_fetched.empty() && !m_hasEnded) {
    const ReceiveResult result = m_side == Side::Source
                                     ? m_pipe.readFromSource(m_fetched, m_pipe.readTimeoutMs, io, log)
                                     : m_pipe.readIntoDb(m_fetched, io, log);
    if (result == ReceiveResult::Failed) {
      return log.fail("Failed to read from the stream.", "readFailReason",
                      static_cast<int>(m_pipe.readFailure.load()));
    }
    m_hasEnded = result == ReceiveResult::Ended;
  }

  const size_t count = std::min(buffer.size(), m_fetched.size());
  copyBytes(m_fetched.view().first(count), buffer.data());
  m_fetched.removeHead(count);
  return count;
}

bool OutputStream::_writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) {
  return m_side == Side::Sink ? m_pipe.writeStreamBytes(bytes, io, log)
                              : m_pipe.writeIntoStream(bytes, io, log);
}

}  // namespace quorvan
