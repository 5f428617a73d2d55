// Punycode lists the insertions that build a text, lowest character first. The RFC finds and replays them in
// quadratic time; here a counting tree does both.
#include "text/codecs/punycode.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"

namespace quorvan {
namespace {

constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint64_t kBase = 36;
constexpr uint64_t kMinThreshold = 1;
constexpr uint64_t kMaxThreshold = 26;
constexpr uint64_t kSkew = 38;
constexpr uint64_t kDamp = 700;
constexpr uint64_t kInitialBias = 72;
constexpr char32_t kFirstNonBasic = 0x80;
constexpr char kDelimiter = '-';

// The encoder stores the index in the finished text, the decoder the index at the time of
// insertion, which `replay` resolves.
struct Insertion {
  char32_t character;
  size_t position;

  // The encoder takes the characters in this order: by code point, then left to right.
  friend bool operator<(const Insertion& a, const Insertion& b) {
    return a.character != b.character ? a.character < b.character : a.position < b.position;
  }
};

// The variable-length numbers, whose thresholds adapt after each one. `length` counts the new character.
class DeltaCoder {
public:
  // Lowest digit first; a digit below its threshold ends the number. With the initial bias, 745
  // meets thresholds 1, 1 and 26: 1 + 744 % 35 = 10 is "k", 1 + 20 % 35 = 21 is "v", and the 0
  // left is "a".
  void write(uint64_t delta, size_t length, std::string& out) {
    uint64_t rest = delta;
    for (uint64_t k = kBase; rest >= threshold(k); k += kBase) {
      const uint64_t t = threshold(k);
      out += kDigits[t + (rest - t) % (kBase - t)];
      rest = (rest - t) / (kBase - t);
    }
    out += kDigits[rest];
    adapt(delta, length);
  }

  std::optional<uint64_t> read(std::string_view& text, size_t length) {
    uint64_t delta = 0;
    // Text that runs out before a final digit gives nothing, as does a foreign character or a
    // value over 32 bits. The limit on the weight keeps the product below within 64 bits.
    for (uint64_t k = kBase, weight = 1; !text.empty() && weight <= UINT32_MAX; k += kBase) {
      const size_t digit = kDigits.find(toLowerAscii(text[0]));
      text.remove_prefix(1);
      if (digit >= kBase) break;

      delta += digit * weight;
      if (delta > UINT32_MAX) break;
      if (digit < threshold(k)) {
        adapt(delta, length);
        return delta;
      }
      weight *= kBase - threshold(k);
    }
    return std::nullopt;
  }

private:
  uint64_t threshold(uint64_t k) const {
    // The bias is added to the bounds, not taken from `k`, because 36 - 72 would wrap around.
    return std::clamp(k, m_bias + kMinThreshold, m_bias + kMaxThreshold) - m_bias;
  }

  void adapt(uint64_t delta, size_t length) {
    constexpr uint64_t kRange = kBase - kMinThreshold;
    // The first number is divided by 700, later ones by 2. After 745 at length 6 the bias is 36 *
    // 1 / 39 = 0.
    delta /= std::exchange(m_damp, 2);
    delta += delta / length;
    for (m_bias = 0; delta > kRange * kMaxThreshold / 2; delta /= kRange) m_bias += kBase;
    m_bias += (kRange + 1) * delta / (delta + kSkew);
  }

  uint64_t m_bias = kInitialBias;
  uint64_t m_damp = kDamp;
};

// The positions of the finished text, some of which are taken (a Fenwick tree).
class Positions {
public:
  explicit Positions(size_t count) : m_tree(count + 1) {}

  void take(size_t position) {
    for (size_t i = position + 1; i < m_tree.size(); i += i & -i) ++m_tree[i];
  }

  size_t countTakenBefore(size_t position) const {
    size_t count = 0;
    for (size_t i = position; i > 0; i -= i & -i) count += m_tree[i];
    return count;
  }

  // The position that has `index` free ones before it.
  size_t findFree(size_t index) const {
    size_t position = 0;
    for (size_t step = std::bit_floor(m_tree.size()); step > 0; step /= 2) {
      // Passes a block that has no more than `index` free positions. With 0 and 2 of four taken
      // and `index` 1, step 4 is refused (2 free), steps 2 and 1 are made, and the result is 3.
      if (position + step >= m_tree.size() || step - m_tree[position + step] > index) continue;
      position += step;
      index -= step - m_tree[position];
    }
    return position;
  }

private:
  // Cell `i` counts the taken positions among the `i & -i` that end at position `i - 1`; cell 0
  // stays unused.
  std::vector<size_t> m_tree;
};

// The last insertion has its final position; each earlier one counts only the positions left free.
std::string replay(const std::vector<Insertion>& insertions) {
  std::u32string characters(insertions.size(), 0);
  Positions positions{insertions.size()};
  for (auto insertion = insertions.rbegin(); insertion != insertions.rend(); ++insertion) {
    // A free one exists: insertion number i, from 0, has a position of at most i, and i + 1 are
    // still free.
    const size_t position = positions.findFree(insertion->position);
    positions.take(position);
    characters[position] = insertion->character;
  }
  return utf32ToUtf8(characters);
}

}  // namespace

std::optional<std::string> _qvPunyCode::punyEncode(std::string_view text) {
  const std::u32string characters = utf8ToUtf32(text);
  std::string punycode;
  std::vector<Insertion> insertions;
  Positions positions{characters.size()};
  for (size_t position = 0; position < characters.size(); ++position) {
    if (characters[position] >= kFirstNonBasic) {
      insertions.push_back({characters[position], position});
    } else {
      punycode += static_cast<char>(characters[position]);
      positions.take(position);
    }
  }
  size_t length = punycode.size();
  // Pure ASCII text ends with the hyphen too: "abc" gives "abc-".
  if (length > 0) punycode += kDelimiter;

  std::sort(insertions.begin(), insertions.end());
  DeltaCoder deltas;
  Insertion cursor{kFirstNonBasic, 0};
  for (const auto& [character, position] : insertions) {
    const size_t index = positions.countTakenBefore(position);
    // Counts the insertion points passed since the last insertion, `length` of them for each code
    // point. In "bücher", ü (252) follows five ASCII letters, one of them to its left: (252 - 128)
    // * 6 + 1 - 0 = 745.
    const uint64_t delta = (character - cursor.character) * ++length + index - cursor.position;
    if (delta > UINT32_MAX) return std::nullopt;

    deltas.write(delta, length, punycode);
    positions.take(position);
    // The next equal character lies further right, so counting resumes just after this one.
    cursor = {character, index + 1};
  }
  return punycode;
}

std::optional<std::string> _qvPunyCode::punyDecode(std::string_view punycode) {
  if (!is7bit(punycode)) return std::nullopt;

  std::vector<Insertion> insertions;
  // The last hyphen divides, as the ASCII part may hold hyphens itself. If it is the first
  // character, it stays and `read` refuses it.
  if (const size_t end = punycode.rfind(kDelimiter); end != std::string_view::npos && end > 0) {
    for (size_t position = 0; position < end; ++position)
      insertions.push_back({char32_t(punycode[position]), position});
    punycode.remove_prefix(end + 1);
  }

  DeltaCoder deltas;
  for (Insertion cursor{kFirstNonBasic, 0}; !punycode.empty(); ++cursor.position) {
    const size_t length = insertions.size() + 1;
    const auto delta = deltas.read(punycode, length);
    if (!delta) return std::nullopt;

    const uint64_t steps = cursor.position + *delta;
    // Tested before the addition, so the sum stays within the code points. 745 at length 6 gives
    // 128 + 124 = 252 and position 1.
    if (steps / length > maxCodePoint - cursor.character) return std::nullopt;
    cursor = {static_cast<char32_t>(cursor.character + steps / length), steps % length};
    insertions.push_back(cursor);
  }
  return replay(insertions);
}

}  // namespace quorvan
