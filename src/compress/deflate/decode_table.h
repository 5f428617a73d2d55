#pragma once

#include <span>
#include <vector>

#include "compress/deflate/deflate_format.h"

namespace quorvan::deflate {

// Decodes a Huffman code with one look-up, or two for a long code.
class DecodeTable {
public:
  static constexpr unsigned firstBits = 10;

  enum class Kind : uint8_t { Invalid, Literal, Number, EndOfBlock, Link };

  struct alignas(8) Entry {
    uint16_t value;  // A literal, the base of a number, or where the second table starts.
    uint8_t codeBits;
    uint8_t extraBits;
    Kind kind;
  };

  // `meanings` has an entry for each symbol. Unused codes decode as invalid; too many codes give false.
  [[nodiscard]] bool build(std::span<const uint8_t> lengths, std::span<const Entry> meanings);

  // A copy of the pointer, which a loop can keep in a register.
  struct Lookup {
    const Entry* entries;

    Entry operator()(uint64_t bits) const {
      const Entry entry = entries[bits % (1 << firstBits)];
      if (entry.kind != Kind::Link) [[likely]]
        return entry;
      return entries[entry.value + (bits >> firstBits) % (1 << (maxCodeLength - firstBits))];
    }
  };

  Lookup lookup() const { return {m_entries.data()}; }

private:
  std::vector<Entry> m_entries;
};

}  // namespace quorvan::deflate
