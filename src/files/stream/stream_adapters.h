#pragma once

#include <functional>

#include "files/io/data_source.h"
#include "files/io/output.h"
#include "files/stream/stream_pipe.h"

// How engines use a script's `Stream`, whose pipe is `ClsStream::pipe()`.
namespace quorvan {

// Runs an engine from the stream's source to its sink, which is then closed. Meanwhile the application may
// feed the one and drain the other. The stream stays marked as running until it is reset. A source file that
// changed while it was read fails the run, as the engine's own failure does.
//
//   return call.finish(pumpStream(stream.pipe(), [&](_qvDataSource& source, _qvOutput& output) {
//     return compress(source, output, io, call.log());
//   }, call.log()));
[[nodiscard]] bool pumpStream(StreamPipe& pipe, const std::function<bool(_qvDataSource&, _qvOutput&)>& engine,
                              LogBase& log);

// Reads a stream as the application would, as for the body of a request; or, for a pump, its source side.
class StreamDataSource final : public _qvDataSource {
public:
  enum class Side { Application, Source };

  explicit StreamDataSource(StreamPipe& pipe, Side side = Side::Application);

  // What it has fetched but not delivered goes back to the stream.
  ~StreamDataSource() override;

  bool endOfStream() const override { return m_hasEnded && m_fetched.empty(); }

  // The stream's length when this source was made, if it had one.
  std::optional<uint64_t> getSize() const override { return m_size; }

private:
  std::optional<size_t> _readSource(MutableBytes buffer, _qvIoParams& io, LogBase& log) override;

  StreamPipe& m_pipe;
  Side m_side;
  std::optional<uint64_t> m_size;
  DataBuffer m_fetched;
  bool m_hasEnded = false;
};

// Writes into a stream as the application would; or, for a pump, to its sink.
class OutputStream : public _qvOutput {
public:
  enum class Side { Application, Sink };

  explicit OutputStream(StreamPipe& pipe, Side side = Side::Application) : m_pipe{pipe}, m_side{side} {}

protected:
  StreamPipe& m_pipe;

private:
  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;

  Side m_side;
};

// For a download or an extraction into a stream: it writes to the sink if there is one, and else for the
// application to read. That reader sees the end when this object goes.
class StreamProducer final : public OutputStream {
public:
  explicit StreamProducer(StreamPipe& pipe) : OutputStream{pipe} { m_pipe.beginProducer(); }
  ~StreamProducer() override { m_pipe.endProducer(); }
};

}  // namespace quorvan
