// What a client says to a remote terminal, and how it finds a prompt in the output.
#pragma once

#include <functional>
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

// Looks for pieces of a pattern, one after another ('*' between them stands for anything), in a text that
// grows. `find` says where a piece first stands in the text from a position, as the text's charset reads it.
// No byte is searched twice but for a short overlap.
class GrowingTextMatcher {
public:
  using Find = std::function<size_t(std::string_view text, std::string_view piece, size_t from)>;

  GrowingTextMatcher(std::vector<std::string> pieces, Find find);

  // Each text must begin with the one before.
  bool matches(std::string_view text);

private:
  std::vector<std::string> m_pieces;
  Find m_find;
  size_t m_foundCount = 0;
  size_t m_searchFrom = 0;
};

}  // namespace quorvan
