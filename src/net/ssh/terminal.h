// What a client says to a remote terminal, and how it finds a prompt in the output.
#pragma once

#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/data_buffer.h"

namespace quorvan {

// RFC 4254, section 8.
class TerminalModes {
public:
  TerminalModes();

  // False for a name that is no mnemonic. Case does not matter.
  [[nodiscard]] bool set(std::string_view name, uint32_t value);
  void clear() { m_modes.clear(); }
  DataBuffer encodeTerminalModes() const;

private:
  struct Mode {
    uint8_t opcode;
    uint32_t value;
  };

  std::vector<Mode> m_modes;
};

// Turns "^C" and the like into control characters.
DataBuffer applyCaretControl(ByteView text);

// Looks for a pattern, in which '*' stands for anything, in a text that grows. No byte is searched twice but
// for a short overlap.
class GrowingTextMatcher {
public:
  GrowingTextMatcher(std::string_view pattern, Case rule);

  // Each text must begin with the one before.
  bool matches(std::string_view text);

private:
  std::vector<std::string> m_pieces;
  Case m_rule;
  size_t m_foundCount = 0;
  size_t m_searchFrom = 0;
};

}  // namespace quorvan
