#pragma once

#include <string>

#include "core/data_buffer.h"
#include "files/io/output.h"

namespace quorvan {

// Appends to the caller's buffer. Positions count from the start of that buffer; a write past its end fills
// the gap with zeros.
class OutputDataBuffer final : public _qvOutput {
public:
  explicit OutputDataBuffer(DataBuffer& target)
      : m_target{target}, m_start{target.size()}, m_position{m_start} {}

  std::optional<uint64_t> getPosition() const override { return m_position; }
  bool seekAbsolute(uint64_t position, LogBase& log) override;
  bool seekToEnd(LogBase& log) override;
  bool resetOutput(LogBase& log) override;

private:
  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;

  DataBuffer& m_target;
  size_t m_start;
  size_t m_position;
};

// Appends to the caller's string.
class OutputString final : public _qvOutput {
public:
  explicit OutputString(std::string& target) : m_target{target}, m_start{target.size()} {}

  std::optional<uint64_t> getPosition() const override { return m_target.size(); }
  bool resetOutput(LogBase& log) override;

private:
  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;

  std::string& m_target;
  size_t m_start;
};

// Keeps nothing: for measuring, testing or hashing what a writer would produce.
class OutputNull final : public _qvOutput {
public:
  std::optional<uint64_t> getPosition() const override { return m_position; }
  bool seekAbsolute(uint64_t position, LogBase& log) override;
  bool seekToEnd(LogBase& log) override { return seekAbsolute(m_size, log); }
  bool resetOutput(LogBase& log) override;

private:
  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;

  uint64_t m_position = 0;
  uint64_t m_size = 0;
};

// Hands each piece to a function, whose false fails the write: the way to feed one engine from another.
class OutputFunction final : public _qvOutput {
public:
  explicit OutputFunction(std::function<bool(ByteView)> consume) : m_consume{std::move(consume)} {}

private:
  bool _writeBytes(ByteView bytes, _qvIoParams&, LogBase&) override { return m_consume(bytes); }

  std::function<bool(ByteView)> m_consume;
};

}  // namespace quorvan
