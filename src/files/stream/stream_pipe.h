#pragma once

#include <atomic>
#include <memory>

#include "files/io/read_until_match.h"
#include "files/stream/stream_files.h"

namespace quorvan {

// What a script sets of a stream.
struct StreamSettings {
  SourceFileChoice source;
  std::string sinkFile;
  bool sinkFileAppend = false;
  int64_t declaredLength = -1;
};

// The bytes of a `Stream`. It has a source and a sink, each a file or a buffer that another stream may share,
// and its mode decides which of them the application's reads and writes reach:
//
//   mode       reads take     writes go to
//   normal     the source     the sink
//   running    the sink       the source          a pump moves the source to the sink
//   producer   the source     the sink if any,    an engine writes, as the application would
//                             else the source
//
// One thread may read, one write and one pump at the same time. No lock is held while any of them waits.
class StreamPipe final : public ReadUntilMatchSrc {
public:
  static constexpr uint32_t defaultChunkSize = 65536;
  static constexpr uint32_t defaultWaitMs = 30000;

  // The application's side, together with the reads of ReadUntilMatchSrc.

  // Appends the next chunk: what is held back first. At the end it succeeds without any.
  [[nodiscard]] ReceiveResult readIntoDb(DataBuffer& out, _qvIoParams& io, LogBase& log);

  // Returns bytes that were read but not used to the front of the stream.
  void putBack(ByteView bytes);
  void putBack(DataBuffer&& bytes);
  // Moves to `out` up to `count` of the bytes held back, and reads nothing more; the number moved.
  size_t takeHeld(size_t count, DataBuffer& out);

  [[nodiscard]] bool writeIntoStream(ByteView bytes, _qvIoParams& io, LogBase& log);
  [[nodiscard]] bool closeWriting(LogBase& log);

  bool isEndOfStream() const;
  bool isDataAvailable() const;
  // Whether a read gives bytes or the end without waiting for a writer: bytes are at hand, the source is a
  // file, or the data has ended.
  bool readsWithoutWaiting() const;
  bool isWriteClosed() const;

  // What is left of the source file, else the declared length, else -1.
  int64_t getStreamLength();

  // Setting up

  StreamSettings settings() const;

  template <class Change>
  void changeSettings(Change change) {
    const std::lock_guard lock{m_mutex};
    change(m_settings);
    m_changed.notify_all();
  }

  // Adds the bytes to the source, which then ends.
  void setSourceBytes(DataBuffer bytes);

  // What is written to this stream's sink becomes the source of `other`; or the other way round.
  void setSinkStream(StreamPipe& other);
  void setSourceStream(StreamPipe& other);

  bool hasSource() const;
  bool hasSink() const;

  // For a member that sends the source as one file: false, with a log line, when the source is a file
  // whose size the system gives otherwise than when it was opened. Any other source keeps its size.
  [[nodiscard]] bool sourceFileKeptItsSize(LogBase& log) const;

  // A later read opens the file again, at the start of its part.
  void closeSourceFile();

  // Back to the beginning, but for the settings and producer mode.
  void reset();

  // The engines' side: see stream_adapters.h.

  // False when the stream is running already. With `ensureBuffers`, a side that has no file gets a buffer.
  [[nodiscard]] bool startRunning(bool ensureBuffers);
  void stopRunning();

  [[nodiscard]] ReceiveResult readFromSource(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io,
                                             LogBase& log);
  [[nodiscard]] bool writeStreamBytes(ByteView bytes, _qvIoParams& io, LogBase& log);

  // Closes the sink after a pump or an engine. When `isComplete`, a sink file exists afterwards even though
  // nothing was written; otherwise the work failed part way, and a stream that reads the sink is told so.
  [[nodiscard]] bool closeSink(bool isComplete, LogBase& log);

  void beginProducer();
  void endProducer();

  std::atomic<uint32_t> chunkSize = defaultChunkSize;  // 0 stands for the default
  std::atomic<uint32_t> readTimeoutMs = defaultWaitMs;
  std::atomic<int64_t> numReceived = 0;
  std::atomic<int64_t> numSent = 0;
  std::atomic<StreamFailure> readFailure = StreamFailure::None;
  std::atomic<StreamFailure> writeFailure = StreamFailure::None;

private:
  using Buffer = std::shared_ptr<_qvStreamBuf>;
  using Lock = std::unique_lock<std::mutex>;

  // All that `reset` forgets.
  struct State {
    Buffer sourceBuffer;
    Buffer sinkBuffer;
    std::shared_ptr<StreamSourceFile> sourceFile;
    std::shared_ptr<StreamSinkFile> sinkFile;
    DataBuffer takenFromSource;  // held back when a pump started, and so its first input
    bool isRunning = false;
    bool isSinkReadBack = false;  // the sink buffer is this stream's own, for the application to read
    bool isSourceEnded = false;
    bool isSinkClosed = false;
    bool isWriteClosed = false;
  };

  DataBufferView* _rumGetBuffer() override { return &m_heldBack; }
  ReceiveResult _rumReceiveBytes(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log) override;
  bool _rumIsConnected(LogBase&) override { return true; }

  // These are called with the lock held. Those that take it may release it.
  ReceiveResult readSourceSide(Lock& lock, DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io,
                               LogBase& log);
  ReceiveResult readSinkSide(Lock& lock, DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log);
  bool writeSinkSide(Lock& lock, ByteView bytes, _qvIoParams& io, LogBase& log);
  bool writeSourceSide(Lock& lock, ByteView bytes, _qvIoParams& io, LogBase& log);
  bool awaitSource(Lock& lock, uint32_t timeoutMs, _qvIoParams& io, LogBase& log);
  bool awaitSink(Lock& lock, _qvIoParams& io, LogBase& log);
  std::shared_ptr<StreamSourceFile> openSourceFile(Lock& lock, LogBase& log);
  std::shared_ptr<StreamSinkFile> sinkFile();
  Buffer ensureBuffer(Buffer& slot);
  Buffer ensureReadBackBuffer();
  bool isSourceSet() const {
    return m_state.sourceBuffer || m_state.sourceFile || !m_settings.source.path.empty();
  }
  bool isSinkSet() const { return m_state.sinkBuffer || m_state.sinkFile || !m_settings.sinkFile.empty(); }
  bool readsSinkSide() const { return m_state.isRunning || m_state.isSinkReadBack; }
  bool writesSourceSide() const { return m_state.isRunning || (m_isProducer && !isSinkSet()); }

  size_t effectiveChunkSize() const;
  ReceiveResult concludeRead(StreamFailure failure, bool hasEnded, _qvIoParams& io);
  bool concludeWrite(StreamFailure failure);
  enum class SinkEnd { Plain, Complete, Failed };
  bool endSink(SinkEnd end, LogBase& log);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;  // a source or a sink has appeared, or the mode has changed
  StreamSettings m_settings;
  State m_state;
  bool m_isProducer = false;
  DataBufferView m_heldBack;
};

}  // namespace quorvan
