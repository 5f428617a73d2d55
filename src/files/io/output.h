#pragma once

#include <optional>

#include "core/bytes.h"
#include "files/io/data_transform.h"
#include "files/io/io_params.h"

namespace quorvan {

// Where an engine's bytes go: memory, a file, a stream or a connection. Every write encrypts its bytes, shows
// them to the observer, counts them, and lets the application abort. A write may cost a system call: build a
// header with ByteWriter and write it whole, and put BufferedOutput in front of an encoder of single bytes.
class _qvOutput {
public:
  _qvOutput() = default;
  _qvOutput(const _qvOutput&) = delete;
  _qvOutput& operator=(const _qvOutput&) = delete;
  virtual ~_qvOutput();

  [[nodiscard]] bool writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log);
  [[nodiscard]] bool writeString(std::string_view text, _qvIoParams& io, LogBase& log) {
    return writeBytes(asBytes(text), io, log);
  }

  // Memory and files can go back, to mend a header or to start again; other outputs fail.
  virtual std::optional<uint64_t> getPosition() const { return std::nullopt; }
  [[nodiscard]] virtual bool seekAbsolute(uint64_t position, LogBase& log);
  [[nodiscard]] virtual bool seekToEnd(LogBase& log);

  // Takes back what was written through this output.
  [[nodiscard]] virtual bool resetOutput(LogBase& log);

  uint64_t getNumBytesWritten() const { return m_bytesWritten; }

  // Whether any write has failed or was aborted: tells a full disk from a bad input afterwards.
  bool writeFailed() const { return m_writeFailed; }

  // Makes the bytes written count toward `PercentDone`. Set it on one end of an operation only.
  void setProgressMode(bool countsAsProgress) { m_countsAsProgress = countsAsProgress; }

  // The transform is borrowed; null detaches it.
  void setTransform(DataTransform* transform) { m_transform = transform; }
  void setObserver(ByteObserver observer) { m_observer = std::move(observer); }

protected:
  // The raw write: takes all the bytes, of which there is at least one, or logs why not.
  virtual bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) = 0;

private:
  bool writeTransformed(ByteView bytes, _qvIoParams& io, LogBase& log);
  bool writeAccounted(ByteView bytes, _qvIoParams& io, LogBase& log);

  DataTransform* m_transform = nullptr;
  ByteObserver m_observer;
  uint64_t m_bytesWritten = 0;
  bool m_countsAsProgress = false;
  bool m_writeFailed = false;
};

}  // namespace quorvan
