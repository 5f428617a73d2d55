#include "archive/tar/file_writers.h"

#include <system_error>
#include <utility>

#include "core/log_base.h"
#include "files/io/io_params.h"
#include "platform/file_system.h"

namespace quorvan {
namespace {

// The creations, which hold the directory's lock, set the pace: one writer beside them is as fast as more.
constexpr int threadCount = 1;
// Enough to keep the writers busy; each file held is also an open descriptor.
constexpr uint64_t maxHeldBytes = 4 << 20;
constexpr size_t maxHeldFiles = 64;
// A sleeping writer is woken for a few files at a time, not for each.
constexpr size_t wakingCount = 16;

// A file that was made for this extraction goes again when not all of its bytes reached it.
void discard(FileWriters::File& file) {
  file.output->abandon();
}

}  // namespace

FileWriters::~FileWriters() {
  {
    const std::scoped_lock lock{m_mutex};
    m_isStopping = true;
  }
  m_handed.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

bool FileWriters::takes(const OutputFile& output, uint64_t size) {
  // `OutputFile::create` opens a file of the kernel's where it is.
  return size <= maxFileSize && output.isInPlace() && !platform::isKernelPath(output.getPath());
}

bool FileWriters::hand(File file, LogBase& log) {
  if (!std::exchange(m_hasStarted, true)) start();
  if (m_threads.empty()) return write(file, log);

  const uint64_t size = file.bytes.size();
  bool isHanded = false;
  bool wakes = false;
  {
    std::unique_lock lock{m_mutex};
    const auto hasRoom = [&] {
      return m_failure != nullptr || m_heldFiles == 0 ||
             (m_heldFiles < maxHeldFiles && m_heldBytes + size <= maxHeldBytes);
    };
    if (!hasRoom()) {
      m_handed.notify_all();
      m_finished.wait(lock, hasRoom);
    }
    if (!m_failure) {
      ++m_heldFiles;
      m_heldBytes += size;
      m_queue.push_back(std::move(file));
      isHanded = true;
      wakes = m_queue.size() >= wakingCount;
    }
  }
  if (!isHanded) discard(file);
  if (wakes) m_handed.notify_one();
  return check(log);
}

bool FileWriters::finish(LogBase& log) {
  {
    std::unique_lock lock{m_mutex};
    m_handed.notify_all();
    m_finished.wait(lock, [&] { return m_heldFiles == 0; });
  }
  return report(log);
}

bool FileWriters::check(LogBase& log) {
  return !m_hasFailed.load(std::memory_order_relaxed) || report(log);
}

bool FileWriters::write(File& file, LogBase& log) {
  // Only the calling thread asks the application whether to stop.
  _qvIoParams io;
  if (!file.output->writeBytes(file.bytes, io, log)) {
    discard(file);
    return log.fail("Failed to write tar data to output. (2)");
  }

  // Some file systems keep no times; the data matter more.
  LogNull quiet;
  std::ignore = file.output->handle().setFileTimes({file.accessed}, {file.modified}, quiet);
  // A file that fails here goes again as it closes.
  if (!file.output->commit(log)) return log.fail("Failed to extract to file.");
  return true;
}

bool FileWriters::start() {
  try {
    for (int index = 0; index < threadCount; index++) {
      DeferredLog& log = m_logs.emplace_back(m_caller);
      m_threads.emplace_back([this, &log] { work(log); });
    }
  } catch (const std::system_error&) {
  }
  return !m_threads.empty();
}

void FileWriters::work(DeferredLog& log) {
  std::unique_lock lock{m_mutex};
  for (;;) {
    m_handed.wait(lock, [&] { return m_isStopping || !m_queue.empty(); });
    if (m_queue.empty()) return;

    File file = std::move(m_queue.front());
    m_queue.pop_front();
    const bool isWritten = !m_failure;
    lock.unlock();

    bool succeeded = true;
    if (isWritten) {
      succeeded = write(file, log);
    } else {
      discard(file);
    }
    const uint64_t size = file.bytes.size();
    file = {};

    lock.lock();
    if (!succeeded && !m_failure) {
      m_failure = &log;
      m_hasFailed = true;
    }
    --m_heldFiles;
    m_heldBytes -= size;
    m_finished.notify_all();
  }
}

bool FileWriters::report(LogBase& log) {
  const DeferredLog* failure = nullptr;
  {
    const std::scoped_lock lock{m_mutex};
    if (!m_failure) return true;
    if (!std::exchange(m_isReported, true)) failure = m_failure;
  }
  // The failed writer logs nothing more.
  if (failure) failure->passOn(log);
  return false;
}

}  // namespace quorvan
