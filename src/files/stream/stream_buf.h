#pragma once

#include <condition_variable>
#include <mutex>

#include "core/data_buffer.h"
#include "files/io/io_params.h"

namespace quorvan {

// Why a read or a write of a stream failed. Scripts see the numbers.
enum class StreamFailure {
  None = 0,
  TimedOut = 1,
  Aborted = 2,
  Ended = 3,  // the data has ended, or the writing side was closed
  Other = 4,
  NoSource = 5,
};

// Where a writing thread and a reading thread meet: a queue of bytes on which one reader can sleep, and which
// slows down a writer that runs far ahead.
class _qvStreamBuf {
public:
  static constexpr size_t highWaterMark = 4 * 1024 * 1024;

  // Queues the bytes, then waits up to two seconds for the reader to bring the queue under the high-water
  // mark. False when the application aborts that wait.
  [[nodiscard]] bool appendBytes(ByteView bytes, _qvIoParams& io, LogBase& log);

  // Queues the last bytes, without waiting, and ends the data.
  void closeWriting(DataBuffer lastBytes = {});

  // Ends the data short, as a writer that failed part way does: once the reader has taken what was queued,
  // its next read fails (`Other`), and only then is the stream at its end.
  void closeFailed();

  // Appends at least one byte and at most `maxSize`, or tells why not. A time-out of 0 does not wait.
  [[nodiscard]] StreamFailure readBytes(DataBuffer& out, size_t maxSize, uint32_t timeoutMs, _qvIoParams& io,
                                        LogBase& log);

  bool hasUnreadData() const;
  bool isEndOfStream() const;

private:
  void take(DataBuffer& out, size_t maxSize);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  DataBuffer m_unread;
  bool m_isClosed = false;
  bool m_isCutShort = false;         // closed by a writer that failed
  bool m_isFailureReported = false;  // a read has failed for it
  bool m_isReaderWaiting = false;
  bool m_isUnattended = false;  // a writer has waited in vain, and nothing was read since
};

}  // namespace quorvan
