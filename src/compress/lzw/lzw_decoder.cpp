/*
 * Turns LZW codes back into bytes. The flags byte fixes the widest code and whether clear codes
 * are honoured; the source is then read a group at a time and expanded through a table in which a
 * string is a link to its prefix and one last byte. Text gathers in a buffer that is written out
 * once it holds 64 KiB. Decoding a group may change the width, so the size of the next read must
 * be asked for afterwards.
 */
#include <array>
#include <vector>

#include "compress/lzw/lzw.h"
#include "core/data_buffer.h"
#include "core/log_base.h"

namespace quorvan::QuorvanLzw {
namespace {

constexpr size_t outputPieceSize = 64 * 1024;

class Decoder {
public:
  Decoder(unsigned widest, bool blockMode)
      : m_widest{widest}, m_blockMode{blockMode}, m_strings(1u << widest) {
    for (unsigned byte = 0; byte < byteCodes; ++byte) m_strings[byte] = {0, 1, static_cast<uint8_t>(byte)};
    clear();
  }

  // A group of eight codes has as many bytes as a code has bits.
  unsigned groupSize() const { return m_width; }

  // The group is followed by padding, so that any code can be loaded as a word.
  bool decodeGroup(const uint8_t* group, size_t size, DataBuffer& out) {
    const unsigned width = m_width;
    // A short last group yields only its whole codes; the bits left over are dropped. Once the
    // width has changed, the rest of the group is padding.
    for (size_t bit = 0; bit + width <= size * 8 && m_width == width; bit += width) {
      const unsigned code = loadLe32(group + bit / 8) >> bit % 8 & ((1u << width) - 1);
      // As the very first code, 256 goes on to `decode`, which refuses it. Later, one clear code
      // may directly follow another.
      if (m_blockMode && code == clearCode && m_hasBegun) {
        clear();
        break;
      }
      if (!decode(code, out)) return false;
    }
    return true;
  }

private:
  struct String {
    uint16_t prefix;
    uint16_t length;
    uint8_t lastByte;
  };

  void clear() {
    m_width = minWidth;
    m_nextCode = m_blockMode ? clearCode + 1 : byteCodes;
    m_previous.reset();
  }

  // Each code but the first defines a string: the previous one, and the first byte of its own. It may be
  // that very string.
  bool decode(unsigned code, DataBuffer& out) {
    // `m_nextCode` itself is allowed, since it is defined just below: in block mode, 97 and then
    // 257 give "a" and "aa".
    if (m_previous ? code > m_nextCode : code >= byteCodes) return false;

    String* added = nullptr;
    if (m_previous && m_nextCode < m_strings.size()) {
      added = &m_strings[m_nextCode++];
      *added = {*m_previous, static_cast<uint16_t>(m_strings[*m_previous].length + 1), m_firstByte};
      // This table is one string behind the encoder's, so the width grows at equality: 256 codes
      // define 257 to 511, and the next code has 10 bits.
      if (m_nextCode == 1u << m_width && m_width < m_widest) ++m_width;
    }

    const MutableBytes text = out.extend(m_strings[code].length);
    // The links run from the last byte to the first, so the text is filled from its end.
    for (size_t i = text.size(), link = code; i-- > 0; link = m_strings[link].prefix)
      text[i] = m_strings[link].lastByte;

    m_firstByte = text[0];
    // Until now the new string ended in the previous string's first byte, which is what it needs
    // if `code` names that string itself.
    if (added) added->lastByte = m_firstByte;
    m_previous = static_cast<uint16_t>(code);
    m_hasBegun = true;
    return true;
  }

  const unsigned m_widest;
  const bool m_blockMode;
  std::vector<String> m_strings;
  unsigned m_width = minWidth;
  unsigned m_nextCode = 0;
  std::optional<uint16_t> m_previous;
  uint8_t m_firstByte = 0;
  bool m_hasBegun = false;
};

std::optional<uint8_t> readFlags(BufferedSource& source, Magic magic, LogBase& log) {
  std::array<uint8_t, sizeof magicBytes + 1> buffer;
  const MutableBytes header = MutableBytes{buffer}.first(magic == Magic::Present ? buffer.size() : 1);
  if (source.readBytes(header) < header.size()) return log.fail("Failed to read header.");
  if (magic == Magic::Present && !equalBytes(header.first(sizeof magicBytes), magicBytes))
    return log.fail("Invalid header.");

  const uint8_t flags = header.back();
  // These limits keep the table within 65536 strings and a group within its buffer.
  if ((flags & widthMask) > maxWidth) return log.fail("maxbits too large.");
  if ((flags & widthMask) < minWidth) return log.fail("maxbits too small.");
  return flags;
}

}  // namespace

bool lzwDecompress(BufferedSource& source, _qvOutput& output, Magic magic, _qvIoParams& io, LogBase& log) {
  const auto flags = readFlags(source, magic, log);
  if (!flags) return false;

  Decoder decoder(*flags & widthMask, *flags & blockModeFlag);
  DataBuffer decoded;
  std::array<uint8_t, maxWidth + sizeof(uint32_t)> group{};
  while (const size_t size = source.readBytes({group.data(), decoder.groupSize()})) {
    if (!decoder.decodeGroup(group.data(), size, decoded)) return log.fail("Internal LZW failure.");
    if (decoded.size() < outputPieceSize) continue;

    if (!output.writeBytes(decoded, io, log)) return log.fail("Failed to write more to LZW output.");
    decoded.clear();
  }

  // A read of nothing means either the end or a failure.
  if (source.failed()) return log.fail("Failed to read more from LZW source.");
  return output.writeBytes(decoded, io, log) || log.fail("Failed to write final amount to LZW output.");
}

}  // namespace quorvan::QuorvanLzw
