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

// The output of a stream as it reads once its colour codes are out, grown as bytes come: a sequence that is
// whole leaves it, and one that the end may have cut waits for the rest of its bytes. In UTF-16 and UTF-32
// the sequences are found among the units, read in the given order, and a mark that begins the bytes stays.
class TextWithoutEscapes {
public:
  // `bytes` begin with those given before. `markSize` bytes begin them and are kept, `unit` is the size of a
  // code unit, and at the end (`atEnd`) a cut sequence is text.
  std::string_view update(std::string_view bytes, size_t markSize, size_t unit, bool bigEndian, bool atEnd);

private:
  std::string m_text;
  size_t m_read = 0;
};

}  // namespace quorvan
