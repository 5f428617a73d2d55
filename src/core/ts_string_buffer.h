#pragma once

#include <string>
#include <string_view>

#include "core/crit_sec.h"

namespace quorvan {

// A session log: a running method appends to it while the script may read or clear it.
class _tsStringBuffer {
public:
  void append(std::string_view text) {
    edit([&](std::string& content) { content += text; });
  }

  void setString(std::string_view text) {
    edit([&](std::string& content) { content = text; });
  }

  void clear() { setString({}); }

  std::string copy() const {
    CritSecExitor lock{m_lock};
    return m_text;
  }

  size_t getSize() const {
    CritSecExitor lock{m_lock};
    return m_text.size();
  }

  // Runs `change` on the text as one atomic step.
  template <class Change>
  void edit(Change change) {
    CritSecExitor lock{m_lock};
    change(m_text);
  }

private:
  QuorvanCritSec m_lock;
  std::string m_text;
};

}  // namespace quorvan
