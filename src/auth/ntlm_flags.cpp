#include "auth/ntlm_flags.h"

namespace quorvan::ntlm {
namespace {

// The letters go to these bits in order, from the lowest.
constexpr uint32_t kLetteredBits = 0xE2DFBEF7;

template <class Visit>
void forEachFlag(Visit visit) {
  char letter = 'A';
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (kLetteredBits & bit) visit(letter++, bit);
  }
}

}  // namespace

uint32_t flagsFromLetters(std::string_view letters) {
  uint32_t flags = 0;
  forEachFlag([&](char letter, uint32_t bit) {
    if (letters.find(letter) != std::string_view::npos) flags |= bit;
  });
  return flags;
}

std::string flagsToLetters(uint32_t flags) {
  std::string letters;
  forEachFlag([&](char letter, uint32_t bit) {
    if (flags & bit) letters += letter;
  });
  return letters;
}

}  // namespace quorvan::ntlm
