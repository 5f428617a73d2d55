/*
 * Builds a 36-character delimiter: twelve dashes, then twelve random digits, each preceded by a
 * zero.
 */
#include "mime/boundary_gen.h"

#include "crypto/random/quorvan_rand.h"

namespace quorvan {

std::optional<std::string> BoundaryGen::generateBoundary() {
  constexpr size_t kDashes = 12;
  constexpr size_t kRandomDigits = 12;

  std::string boundary(kDashes, '-');
  for (size_t i = 0; i < kRandomDigits; ++i) {
    const auto digit = QuorvanRand::randomIntInRange('0', '9');
    // One failed draw discards the partly built boundary.
    if (!digit) return std::nullopt;
    // A drawn 7 goes in as "07".
    boundary += '0';
    boundary += static_cast<char>(*digit);
  }
  return boundary;
}

}  // namespace quorvan
