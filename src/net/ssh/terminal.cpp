/*
 * Encodes terminal modes and control characters for a remote terminal, and searches its output as
 * it grows. The stripper and the matcher are both given the whole text so far on each call and
 * remember how far they got, so a text must extend the one before it.
 */
#include "net/ssh/terminal.h"

#include <algorithm>

#include "core/byte_writer.h"
#include "core/split.h"
#include "core/text_filters.h"

namespace quorvan {
namespace {

// Modes with consecutive opcodes.
struct ModeRun {
  // The opcode of the first name; each further name has the next one.
  uint8_t firstOpcode;
  std::string_view names;
};

constexpr ModeRun modeRuns[] = {
    {1, "VINTR VQUIT VERASE VKILL VEOF VEOL VEOL2 VSTART VSTOP VSUSP VDSUSP VREPRINT VWERASE VLNEXT"},
    {15, "VFLUSH VSWTCH VSTATUS VDISCARD"},
    {30, "IGNPAR PARMRK INPCK ISTRIP INLCR IGNCR ICRNL IUCLC IXON IXANY IXOFF IMAXBEL"},
    {50, "ISIG ICANON XCASE ECHO ECHOE ECHOK ECHONL NOFLSH TOSTOP IEXTEN ECHOCTL ECHOKE PENDIN"},
    {70, "OPOST OLCUC ONLCR OCRNL ONOCR ONLRET"},
    {90, "CS7 CS8 PARENB PARODD"},
    {128, "TTY_OP_ISPEED TTY_OP_OSPEED"},
};

constexpr uint8_t endOfModes = 0;
constexpr uint8_t deleteCharacter = 127;
constexpr uint8_t controlBit = 0x40;

std::optional<uint8_t> opcodeOf(std::string_view name) {
  for (const ModeRun& run : modeRuns) {
    // The count starts again with each run: ECHO is the fourth name of the run from 50, so its
    // opcode is 53.
    for (uint8_t opcode = run.firstOpcode; const std::string_view known : split(run.names, ' ')) {
      if (equalsIgnoreCase(known, name)) return opcode;
      ++opcode;
    }
  }
  return std::nullopt;
}

}  // namespace

TerminalModes::TerminalModes() : m_modes{{*opcodeOf("VERASE"), deleteCharacter}} {}

bool TerminalModes::set(std::string_view name, uint32_t value) {
  const std::optional<uint8_t> opcode = opcodeOf(trimmed(name));
  if (!opcode) return false;

  // A mode that is set again changes in place, so no opcode is sent twice.
  if (const auto mode = std::ranges::find(m_modes, *opcode, &Mode::opcode); mode != m_modes.end()) {
    mode->value = value;
  } else {
    m_modes.push_back({*opcode, value});
  }
  return true;
}

DataBuffer TerminalModes::encodeTerminalModes() const {
  DataBuffer encoded;
  ByteWriter out{encoded};
  // Each mode takes 5 bytes. The default list becomes 3, 0, 0, 0, 127 and the closing 0.
  for (const Mode& mode : m_modes) out.u8(mode.opcode).u32(mode.value);
  out.u8(endOfModes);
  return encoded;
}

DataBuffer applyCaretControl(ByteView text) {
  DataBuffer result;
  for (size_t i = 0; i < text.size(); ++i) {
    // Flipping one bit turns C (0x43) into 0x03 and ? (0x3F) into 0x7F. A caret at the end, or
    // before a lower-case letter, stays as it is.
    const bool isControl = text[i] == '^' && i + 1 < text.size() && text[i + 1] >= '?' && text[i + 1] <= '_';
    result.appendChar(isControl ? text[++i] ^ controlBit : text[i]);
  }
  return result;
}

GrowingTextMatcher::GrowingTextMatcher(std::vector<std::string> pieces, Find find)
    : m_pieces{std::move(pieces)}, m_find{std::move(find)} {}

bool GrowingTextMatcher::matches(std::string_view text) {
  for (; m_foundCount < m_pieces.size(); ++m_foundCount) {
    const std::string& piece = m_pieces[m_foundCount];
    const size_t position = m_find(text, piece, m_searchFrom);
    if (position == std::string_view::npos) {
      // The end of the text may hold the start of the piece, so that much is searched again: after
      // 100 bytes without a piece of 5, the next search starts at 95. It never goes back into the
      // piece found before.
      m_searchFrom = std::max(m_searchFrom, text.size() - std::min(text.size(), piece.size()));
      return false;
    }
    m_searchFrom = position + piece.size();
  }
  // Without pieces, any text that is not empty matches.
  return !text.empty();
}

std::string_view TextWithoutEscapes::update(std::string_view bytes, size_t markSize, size_t unit,
                                            bool bigEndian, bool atEnd) {
  // The mark is copied as it is, and nothing is stripped until all of it has come.
  if (m_read < markSize && bytes.size() >= markSize) {
    m_text.append(bytes.substr(m_read, markSize - m_read));
    m_read = markSize;
  }
  if (m_read < markSize) return m_text;

  // Takes whole units only: of 7 new bytes in UTF-16, 6 are read and the last waits.
  const std::string_view fresh = bytes.substr(m_read, (bytes.size() - m_read) / unit * unit);
  if (unit == 1) {
    const size_t decided = atEnd ? fresh.size() : ansiEscapesDecidedSize(fresh);
    m_text += stripAnsiEscapes(fresh.substr(0, decided));
    // Moves past the decided bytes alone, so a sequence that may be cut is looked at again with
    // the next bytes.
    m_read += decided;
    return m_text;
  }

  // A byte for each unit: an ASCII character as itself, any other as a byte that no sequence holds.
  std::string shadow;
  shadow.reserve(fresh.size() / unit);
  for (size_t at = 0; at < fresh.size(); at += unit) {
    uint32_t value = 0;
    // Builds the value from its lowest byte up: for 00 41 in big-endian order the second byte is
    // read first, which gives 0x41.
    for (size_t i = 0; i < unit; ++i)
      value |= uint32_t{static_cast<uint8_t>(fresh[bigEndian ? at + unit - 1 - i : at + i])} << (8 * i);
    shadow.push_back(value < 0x80 ? static_cast<char>(value) : '\x80');
  }
  const size_t decided = atEnd ? shadow.size() : ansiEscapesDecidedSize(shadow);
  size_t at = 0;
  // Positions in the shadow count units. In UTF-16, a sequence of 5 units at unit 3 means that
  // bytes 0 to 5 are copied and copying resumes at byte 16.
  for (const auto& [escape, dropped] : ansiEscapeSpans(std::string_view{shadow}.substr(0, decided))) {
    m_text.append(fresh.substr(at * unit, (escape - at) * unit));
    at = escape + dropped;
  }
  m_text.append(fresh.substr(at * unit, (decided - at) * unit));
  m_read += decided * unit;
  return m_text;
}

}  // namespace quorvan
