#pragma once

#include "core/log_base.h"

namespace quorvan {

// A log that goes to the file named by `ThreadPoolLogPath`, a line for each entry, and nowhere without one.
class _qvThreadPoolLogFile final : public LogBase {
public:
  // Workers count from 1; 0 is the pool itself.
  explicit _qvThreadPoolLogFile(int threadNumber = 0) : m_threadNumber{threadNumber} {}

  void writeLine(std::string_view text, std::string_view detail = {}) const;

private:
  void record(Kind kind, std::string_view name, std::string_view text) override;

  int m_threadNumber;
};

}  // namespace quorvan
