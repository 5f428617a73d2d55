#include "archive/tar/decoding_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "archive/tar/deferred_log.h"
#include "core/log_base.h"
#include "files/io/memory_output.h"

namespace quorvan {
namespace {

// Four pieces ride out a slow file, or a slow stretch of the data, without holding much.
constexpr size_t pieceSize = 256 * 1024;
constexpr size_t pieceCount = 4;

struct Piece {
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[pieceSize]};
  size_t size = 0;
  uint64_t sourceBytes = 0;  // read from the source when the piece was handed on
};

// The pieces between the two threads, each owned by one side at a time.
class Pipe {
public:
  Pipe() {
    for (Piece& piece : m_pieces) m_empty.push_back(&piece);
  }

  // Null once the consumer has stopped.
  Piece* nextEmpty() {
    std::unique_lock lock{m_mutex};
    m_changed.wait(lock, [&] { return m_isStopped || !m_empty.empty(); });
    if (m_isStopped) return nullptr;

    Piece* piece = m_empty.front();
    m_empty.pop_front();
    return piece;
  }

  void handOn(Piece* piece) {
    const std::scoped_lock lock{m_mutex};
    (piece->size > 0 ? m_full : m_empty).push_back(piece);
    m_changed.notify_all();
  }

  void end(bool succeeded, uint64_t sourceBytes) {
    const std::scoped_lock lock{m_mutex};
    m_hasEnded = true;
    m_succeeded = succeeded;
    m_sourceBytes = sourceBytes;
    m_changed.notify_all();
  }

  // Null when the codec has ended and everything it made was taken.
  Piece* nextFull() {
    std::unique_lock lock{m_mutex};
    m_changed.wait(lock, [&] { return m_hasEnded || !m_full.empty(); });
    if (m_full.empty()) return nullptr;

    Piece* piece = m_full.front();
    m_full.pop_front();
    return piece;
  }

  void giveBack(Piece* piece) {
    piece->size = 0;
    const std::scoped_lock lock{m_mutex};
    m_empty.push_back(piece);
    m_changed.notify_all();
  }

  void stop() {
    const std::scoped_lock lock{m_mutex};
    m_isStopped = true;
    m_changed.notify_all();
  }

  bool isStopped() const { return m_isStopped; }

  // After the codec's thread has ended.
  bool succeeded() const { return m_succeeded; }
  uint64_t sourceBytes() const { return m_sourceBytes; }

private:
  std::array<Piece, pieceCount> m_pieces;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Piece*> m_empty;
  std::deque<Piece*> m_full;
  std::atomic<bool> m_isStopped = false;
  bool m_hasEnded = false;
  bool m_succeeded = false;
  uint64_t m_sourceBytes = 0;
};

// The application as the codec sees it: it asks to stop only when the consumer has.
class PipeIo final : public _qvIoParams {
public:
  explicit PipeIo(const Pipe& pipe) : m_pipe{pipe} {}

  bool abortCheck(LogBase&) override { return m_pipe.isStopped(); }
  bool isAborted(LogBase&) override { return m_pipe.isStopped(); }

private:
  const Pipe& m_pipe;
};

void produce(Pipe& pipe, _qvDataSource& source, const Codec& decompress, LogBase& log) {
  Piece* filling = nullptr;
  const auto handOn = [&] {
    filling->sourceBytes = source.getNumBytesRead();
    pipe.handOn(std::exchange(filling, nullptr));
  };
  const auto put = [&](ByteView bytes) {
    while (!bytes.empty()) {
      if (!filling && !(filling = pipe.nextEmpty())) return false;

      const size_t size = std::min(bytes.size(), pieceSize - filling->size);
      std::memcpy(filling->bytes.get() + filling->size, bytes.data(), size);
      filling->size += size;
      bytes = bytes.subspan(size);
      if (filling->size == pieceSize) handOn();
    }
    return true;
  };

  PipeIo io{pipe};
  OutputFunction output{put};
  bool succeeded = false;
  try {
    succeeded = decompress(source, output, io, log);
  } catch (const std::bad_alloc&) {
    log.logError("Out of memory.");
  }
  if (filling) handOn();
  pipe.end(succeeded, source.getNumBytesRead());
}

}  // namespace

bool decompressAhead(_qvDataSource& source, const Codec& decompress,
                     const std::function<bool(ByteView)>& consume, _qvIoParams& io, LogBase& log) {
  Pipe pipe;
  DeferredLog codecLog{log};
  std::thread codec;
  try {
    codec = std::thread{[&] { produce(pipe, source, decompress, codecLog); }};
  } catch (const std::system_error&) {
    OutputFunction output{consume};
    return decompress(source, output, io, log);
  }

  // Stops and waits for the codec however this ends.
  struct Joiner {
    ~Joiner() {
      pipe.stop();
      thread.join();
    }
    Pipe& pipe;
    std::thread& thread;
  };

  uint64_t counted = 0;
  const auto count = [&](uint64_t sourceBytes) {
    const bool aborted = io.consumeProgress(sourceBytes - std::exchange(counted, sourceBytes), log);
    return !aborted || log.fail("Source read aborted by application callback.");
  };

  {
    const Joiner joiner{pipe, codec};
    while (Piece* piece = pipe.nextFull()) {
      const bool consumed = count(piece->sourceBytes) && consume({piece->bytes.get(), piece->size});
      pipe.giveBack(piece);
      if (!consumed) return false;
    }
  }

  // The codec's lines follow only a failure of its own, never one that the consumer's stop caused.
  codecLog.passOn(log);
  return pipe.succeeded() && count(pipe.sourceBytes());
}

}  // namespace quorvan
