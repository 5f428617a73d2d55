// The mappings of the table-driven code pages, as scripts/generate_text_tables.py writes them. A code is a
// byte, or a lead byte times 256 plus a trail byte; U+0000 stands for "no character".
#pragma once

#include <cstdint>
#include <span>

namespace quorvan::tables {

// The one-byte codes of a page. Every page has an entry, in ascending order.
struct SingleCodes {
  uint16_t codePage;
  bool asciiCompatible;
  char16_t chars[256 + 1];
};

// The two-byte codes of a page: a row of `chars` for each lead byte, a column for each trail byte.
struct DoubleCodes {
  uint16_t codePage;
  uint8_t firstLead;
  uint8_t lastLead;
  uint8_t firstTrail;
  uint8_t lastTrail;
  const char16_t* chars;
};

// A character is written as the lowest code that decodes to it, unless it is listed here.
struct PreferredCode {
  uint16_t codePage;
  char16_t character;
  uint16_t code;
};

std::span<const SingleCodes> singleCodes();
std::span<const DoubleCodes> doubleCodes();
std::span<const PreferredCode> preferredCodes();

}  // namespace quorvan::tables
