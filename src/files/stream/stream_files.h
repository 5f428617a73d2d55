#pragma once

#include <atomic>
#include <mutex>

#include "files/io/file_output.h"
#include "files/stream/stream_buf.h"

// The two files of a stream. Each has a lock of its own, so that a slow disk holds up nothing else.
namespace quorvan {

// The whole of a file, or one of its parts of equal size, numbered from 0.
struct SourceFileChoice {
  std::string path;
  int part = 0;
  int partSize = 0;
};

class StreamSourceFile {
public:
  // Null when the file cannot be opened.
  static std::shared_ptr<StreamSourceFile> open(const SourceFileChoice& choice, LogBase& log);

  // Appends at least one byte and at most `maxSize`, or tells why not.
  [[nodiscard]] StreamFailure read(DataBuffer& out, size_t maxSize, LogBase& log);

  bool hasEnded() const { return m_limit == 0; }
  uint64_t bytesLeft() const { return m_bytesLeft; }

  // Whether the file is as it stood when it was opened: the system gives the size that it gave then (a file
  // of /proc keeps 0), and the file was not written meanwhile; a pipe or a device has none to keep. False
  // with a log line.
  [[nodiscard]] bool keptItsSize(LogBase& log);

private:
  std::mutex m_mutex;
  QuorvanHandle m_file;
  std::optional<platform::FileStatus> m_opened;  // of a regular file, at the open
  std::atomic<uint64_t> m_bytesLeft = 0;

  // As `m_bytesLeft`, except that a file which claims no size, such as a FIFO, is read to its real end.
  std::atomic<uint64_t> m_limit = 0;
};

// Opens its file at the first write. The file of a pump replaces an earlier one only when the pump is
// complete, so a failed or aborted run leaves that file as it was; the application's own writes go to the
// file in place, where a reader may watch it grow.
class StreamSinkFile {
public:
  enum class Mode { InPlace, Append, WholeOnly };

  StreamSinkFile(std::string path, Mode mode) : m_path{std::move(path)}, m_mode{mode} {}

  [[nodiscard]] bool write(ByteView bytes, _qvIoParams& io, LogBase& log);

  // `isComplete` false drops what a pump wrote in `WholeOnly` mode.
  [[nodiscard]] bool close(bool isComplete, LogBase& log);

private:
  [[nodiscard]] bool open(LogBase& log);

  std::recursive_mutex m_mutex;  // a progress callback may write too
  OutputFile m_file;
  std::string m_path;
  Mode m_mode;
  bool m_isClosed = false;
};

}  // namespace quorvan
