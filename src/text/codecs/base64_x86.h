// Base64 on AVX2, 24 bytes to 32 symbols at a time.
#pragma once

#include <array>

#include "core/bytes.h"
#include "text/codecs/base64_alphabet.h"

namespace quorvan::base64_x86 {

inline constexpr size_t kBlockBytes = 24;
inline constexpr size_t kBlockSymbols = 32;

// How far beyond the bytes of a block the encoder reads.
inline constexpr size_t kOverrun = 4;

// How far beyond the bytes it has decoded the decoder may write.
inline constexpr size_t kDecodeOverrun = kBlockBytes + 4;

// An alphabet as the vector code reads it, by the two halves of a byte. A byte is foreign where
// `foreignByLow[low] & rowOfHigh[high]` is not zero; its value is the byte plus `offsetByHigh[high]`, but
// for up to three symbols of a row that do not follow the others, which are listed with their values.
struct Lanes {
  std::array<uint8_t, 16> foreignByLow{};
  std::array<uint8_t, 16> rowOfHigh{};
  std::array<uint8_t, 16> offsetByHigh{};
  std::array<uint8_t, 3> oddSymbols{};
  std::array<uint8_t, 3> oddValues{};

  // What the encoder adds to a value, by the class that `encodeBlocks` puts it in.
  std::array<uint8_t, 16> offsetOfClass{};

  // Symbols outside the rows 0x20 to 0x7F cannot be told apart, nor can more than three odd ones.
  constexpr explicit Lanes(const Base64Alphabet& alphabet) {
    constexpr uint8_t kNoRow = 0x80;
    for (size_t high = 0; high < 16; ++high)
      rowOfHigh[high] = high >= 2 && high <= 7 ? 1 << (high - 2) : kNoRow;
    foreignByLow.fill(kNoRow);

    size_t odd = 0;
    for (size_t high = 0; high < 16; ++high) {
      // The offset of the first symbol of the row stands for the row.
      bool first = true;
      for (size_t low = 0; low < 16; ++low) {
        const auto symbol = static_cast<uint8_t>(high << 4 | low);
        const uint8_t value = alphabet.valueOf(symbol);
        if (value == Base64Alphabet::kForeign) {
          foreignByLow[low] |= rowOfHigh[high];
          continue;
        }
        if (rowOfHigh[high] == kNoRow) throw "A symbol lies outside the rows that the vector code reads.";
        const auto offset = static_cast<uint8_t>(value - symbol);
        if (first) offsetByHigh[high] = offset;
        first = false;
        if (offset == offsetByHigh[high]) continue;
        if (odd == oddSymbols.size()) throw "The alphabet has too many odd symbols.";
        oddSymbols[odd] = symbol;
        oddValues[odd++] = value;
      }
    }
    // Unused places repeat the first odd symbol, or stand for a foreign byte, whose value does not matter.
    for (; odd < oddSymbols.size(); ++odd) {
      oddSymbols[odd] = oddSymbols[0];
      oddValues[odd] = oddValues[0];
    }

    // Classes: 0 for the values 26 to 51, 1 to 10 for the digits, 11 and 12 for the last two, 13 below 26.
    offsetOfClass[0] = 'a' - 26;
    for (size_t digit = 1; digit <= 10; ++digit) offsetOfClass[digit] = static_cast<uint8_t>('0' - 52);
    offsetOfClass[11] = static_cast<uint8_t>(alphabet.symbolOf(62) - 62);
    offsetOfClass[12] = static_cast<uint8_t>(alphabet.symbolOf(63) - 63);
    offsetOfClass[13] = 'A';
  }
};

// Encodes whole blocks while at least `kOverrun` bytes follow them, and returns how many it did.
size_t encodeBlocks(ByteView bytes, const Lanes& lanes, char* to);

// Decodes the text up to the last block of 32 bytes before a '=', a zero byte or the end, skipping foreign
// bytes. It stops after a whole number of groups of four symbols, and leaves the rest of the text, which may
// begin with some of the symbols it has read, to the plain code. `to` needs room for a quarter less than
// the text and the overrun.
void decode(std::string_view& text, const Base64Alphabet& alphabet, const Lanes& lanes, uint8_t*& to);

}  // namespace quorvan::base64_x86
