#include "crypto/secure/obfuscation.h"

#include <numeric>
#include <vector>

#include "basics/cls_string_builder.h"
#include "crypto/hash/hash.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// The position with which each byte changes places, shuffled as in the key schedule of RC4. It depends only
// on the sum and the number of the bytes, which no permutation changes.
std::vector<size_t> partnersFor(ByteView bytes) {
  uint8_t seed[sizeof(uint64_t)];
  storeLe64(seed, std::accumulate(bytes.begin(), bytes.end(), uint64_t{0}) * bytes.size());
  const Digest key = md5(seed);

  std::vector<size_t> partners(bytes.size());
  std::iota(partners.begin(), partners.end(), 0);
  for (size_t i = 0, j = 0; i < partners.size(); ++i) {
    j = (j + key[i % key.size()] + partners[i]) % partners.size();
    std::swap(partners[i], partners[j]);
  }
  return partners;
}

}  // namespace

void scramble(std::string& text) {
  const std::vector<size_t> partners = partnersFor(asBytes(text));
  for (size_t i = 0; i < text.size(); ++i) std::swap(text[i], text[partners[i]]);
}

void unscramble(std::string& text) {
  const std::vector<size_t> partners = partnersFor(asBytes(text));
  for (size_t i = text.size(); i-- > 0;) std::swap(text[i], text[partners[i]]);
}

std::string obfuscate(std::string_view text) {
  std::string encoded = ContentCoding::encodeBase64(asBytes(text));
  scramble(encoded);
  return encoded;
}

std::string unobfuscate(std::string_view text) {
  std::string encoded{text};
  unscramble(encoded);
  return std::string{ContentCoding::decodeBase64(encoded).text()};
}

void ClsStringBuilder::Obfuscate() {
  CritSecExitor lock{*this};
  replaceWith(obfuscate(view()));
}

void ClsStringBuilder::Unobfuscate() {
  CritSecExitor lock{*this};
  replaceWith(unobfuscate(view()));
}

}  // namespace quorvan
