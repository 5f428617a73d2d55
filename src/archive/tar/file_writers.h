#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/tar/deferred_log.h"
#include "files/io/file_output.h"

namespace quorvan {

// Finishes small extracted files on threads of their own: while one file is written, timed and closed, the
// next is already being created. The calling thread creates every file, in the archive's order, so names
// and directories are decided there alone; a writer gets a file that is open in place, with all its bytes.
// A writer's failure stops the others, and its lines reach the calling thread's log.
class FileWriters {
public:
  struct File {
    std::unique_ptr<OutputFile> output;
    std::vector<uint8_t> bytes;
    uint32_t accessed = 0;
    uint32_t modified = 0;
  };

  explicit FileWriters(const LogBase& caller) : m_caller{caller} {}
  // Waits for what was handed over, and for the threads.
  ~FileWriters();

  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;

  // A larger file is written as it is read.
  static constexpr uint64_t maxFileSize = 1 << 20;

  // Whether a writer would take a file of `size` bytes just opened. It takes only one that was made in its
  // place, which a failure can remove again, and none over 1 MiB.
  static bool takes(const OutputFile& output, uint64_t size);

  // Waits while too much is held. False once a writer has failed; its lines then go to `log`, once.
  [[nodiscard]] bool hand(File file, LogBase& log);
  // Waits until every file handed over is finished, with the same answer.
  [[nodiscard]] bool finish(LogBase& log);
  // Answers at once.
  [[nodiscard]] bool check(LogBase& log);

  // What a writer does with a file; also the calling thread's when no thread can be started.
  [[nodiscard]] static bool write(File& file, LogBase& log);

private:
  bool start();
  void work(DeferredLog& log);
  bool report(LogBase& log);

  const LogBase& m_caller;
  std::list<DeferredLog> m_logs;  // one for each thread
  std::vector<std::thread> m_threads;
  bool m_hasStarted = false;

  std::mutex m_mutex;
  std::condition_variable m_handed;    // to the writers
  std::condition_variable m_finished;  // to the calling thread
  std::deque<File> m_queue;
  size_t m_heldFiles = 0;  // queued or being written
  uint64_t m_heldBytes = 0;
  bool m_isStopping = false;
  const DeferredLog* m_failure = nullptr;
  std::atomic<bool> m_hasFailed = false;  // as `m_failure`, for a look without the lock
  bool m_isReported = false;
};

}  // namespace quorvan
