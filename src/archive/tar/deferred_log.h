#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/log_base.h"

namespace quorvan {

// Keeps the lines of a helper thread until the calling thread can log them. It takes the caller's
// verbosity and options when it is made, on the calling thread.
class DeferredLog final : public LogBase {
public:
  explicit DeferredLog(const LogBase& caller) {
    setVerbose(caller.isVerbose());
    setOptions(caller.getOptions());
  }

  void passOn(LogBase& log) const {
    for (const auto& [kind, name, text] : m_lines) {
      switch (kind) {
        case Kind::Error: log.logError(text); break;
        case Kind::Info: log.logInfo(text); break;
        case Kind::Raw: log.logRaw(text); break;
        case Kind::Data: log.logData(name, text); break;
        case Kind::Enter: log.enterContext(name); break;
        case Kind::Leave: log.leaveContext(); break;
      }
    }
  }

private:
  void record(Kind kind, std::string_view name, std::string_view text) override {
    m_lines.emplace_back(kind, name, text);
  }

  std::vector<std::tuple<Kind, std::string, std::string>> m_lines;
};

}  // namespace quorvan
