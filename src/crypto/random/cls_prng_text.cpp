// Random strings, passwords and push ids.
#include <mutex>

#include "core/ascii.h"
#include "crypto/random/cls_prng.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr std::string_view digitChars = "0123456789";
constexpr std::string_view lowerChars = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view upperChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Keeps those of the generator's bytes that are in the alphabet, which must not be empty.
std::optional<std::string> randomChars(_qvPrng& generator, std::string_view alphabet, size_t length,
                                       LogBase& log) {
  // A set ignores duplicates, so a character that is listed twice in the alphabet is no likelier
  // than the others.
  const ByteSet allowed{alphabet};
  uint8_t buffer[128];
  // Each round asks for as many bytes as the text is long, up to 128. Most rounds keep only some
  // of them: with digits alone, 10 of the 256 byte values pass.
  const MutableBytes bytes{buffer, std::min(length, sizeof buffer)};

  std::string text;
  while (text.size() < length) {
    if (!generator.genRandom(bytes, log)) return std::nullopt;
    for (const char c : asText(bytes)) {
      // Dropping bytes, rather than reducing them modulo the alphabet's size, keeps all characters
      // equally likely.
      if (allowed.contains(c) && text.size() < length) text += c;
    }
  }
  return text;
}

// Characters are ANSI bytes here.
struct PasswordRules {
  std::string alphabet;
  // These are views, so the strings behind them must outlive the rules.
  std::vector<std::string_view> requiredSets;

  bool accept(std::string_view text) const {
    return std::ranges::all_of(requiredSets, [&](std::string_view set) { return containsAnyOf(text, set); });
  }
};

// Draws 8 characters at a time until a chunk satisfies the rules by itself. After 5000 attempts
// the last chunk is returned even if it does not, and makePassword judges the whole.
std::optional<std::string> passwordChunk(_qvPrng& generator, const PasswordRules& rules, LogBase& log) {
  constexpr size_t chunkLength = 8;
  constexpr int maxAttempts = 5000;
  for (int attempt = 1;; ++attempt) {
    auto chunk = randomChars(generator, rules.alphabet, chunkLength, log);
    if (!chunk || rules.accept(*chunk) || attempt == maxAttempts) return chunk;
  }
}

std::optional<XString> makePassword(_qvPrng& generator, const PasswordRules& rules, size_t length,
                                    LogBase& log) {
  constexpr int maxCandidates = 100;
  // If even the full alphabet misses a required set, no password can succeed. Excluding all ten
  // digits while a digit is required ends here, without a draw.
  const bool isPossible = !rules.alphabet.empty() && rules.accept(rules.alphabet);

  for (int attempt = 0; isPossible && attempt < maxCandidates; ++attempt) {
    std::string candidate;
    while (candidate.size() < length) {
      const auto chunk = passwordChunk(generator, rules, log);
      if (!chunk) return std::nullopt;
      // The last chunk is cut to fit: a length of 20 takes 8, 8 and 4 characters.
      candidate += chunk->substr(0, length - candidate.size());
    }

    // The cut can remove the only digit or capital, as when a length of 6 keeps 6 of 8 characters,
    // so the whole is checked again.
    if (rules.accept(candidate)) {
      XString password = XString::secure();
      password.setFromAnsi(candidate);
      return password;
    }
  }
  return log.fail("No password meets these rules with the characters that are left.");
}

// The last push id of the process: 8 digits of time and 12 random ones, in base 64.
struct PushId {
  // The characters are in ascending ASCII order, so ids of equal length sort as text in the order
  // of their time and then of their digits.
  static constexpr std::string_view alphabet =
      "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

  int64_t time = 0;
  std::array<int, 12> randomDigits{};

  void increment() {
    // Counts like an odometer from the last digit: an ending of 5, 63 becomes 6, 0. If all twelve
    // are 63, they wrap to zeros.
    for (auto digit = randomDigits.rbegin(); digit != randomDigits.rend(); ++digit) {
      *digit = (*digit + 1) % 64;
      if (*digit != 0) return;
    }
  }

  std::string text() const {
    std::string id;
    // Takes 48 bits, highest first. A time of 65 gives six zero digits and then 1 and 1, which
    // reads "------00".
    for (int shift = 42; shift >= 0; shift -= 6) id += alphabet[(time >> shift) % 64];
    for (const int digit : randomDigits) id += alphabet[digit];
    return id;
  }
};

}  // namespace

std::optional<XString> ClsPrng::RandomString(int length, bool digits, bool lowercase, bool uppercase) {
  constexpr int maxLength = 10'000'000;
  MethodFrame call{*this, "RandomString"};
  if (length < 0 || length > maxLength) {
    call.log().logDataLong("invalidLength", length);
    return call.fail();
  }

  std::string alphabet;
  if (digits) alphabet += digitChars;
  if (lowercase) alphabet += lowerChars;
  if (uppercase) alphabet += upperChars;
  // With an empty alphabet randomChars would never finish. A length of 0 needs no characters and
  // gives an empty text.
  if (alphabet.empty() && length > 0) return call.fail("No class of characters is selected.");
  return call.finish(randomChars(getPrng(), alphabet, length, call.log()));
}

std::optional<XString> ClsPrng::RandomPassword(int length, bool mustIncludeDigit, bool upperAndLowercase,
                                               const XString& mustHaveOneOf, const XString& excludeChars) {
  MethodFrame call{*this, "RandomPassword"};
  if (length < 6 || length > 512) {
    call.log().logError("password length must be a minimum of 6 chars and no more than 512 chars.");
    call.log().logDataLong("invalidLength", length);
    return call.fail();
  }

  const std::string required = mustHaveOneOf.getAnsi();
  const std::string excluded = excludeChars.getAnsi() + '\0';
  // The alphabet starts with the caller's required characters, so punctuation that is asked for
  // there can appear anywhere in the password.
  PasswordRules rules{required};
  rules.alphabet.append(digitChars).append(lowerChars).append(upperChars);
  // Exclusion comes after all additions and so wins over mustHaveOneOf. The zero byte appended to
  // the excluded characters is always removed.
  std::erase_if(rules.alphabet, [&](char c) { return containsChar(excluded, c); });

  if (mustIncludeDigit) rules.requiredSets.push_back(digitChars);
  if (upperAndLowercase) rules.requiredSets.insert(rules.requiredSets.end(), {lowerChars, upperChars});
  if (!mustHaveOneOf.isEmpty()) rules.requiredSets.push_back(required);
  return call.finish(makePassword(getPrng(), rules, length, call.log()));
}

// Within one millisecond, and while the clock is set back, ids count up from the last one.
std::optional<XString> ClsPrng::FirebasePushId() {
  static std::mutex mutex;
  // Shared by all objects of the process, hence the mutex that is held until the id is made.
  static PushId last;
  MethodFrame call{*this, "FirebasePushId"};
  const std::lock_guard lock{mutex};

  PushId next{platform::unixTimeMicroseconds() / 1000};
  if (next.time <= last.time) {
    last.increment();
    return last.text();
  }

  for (int& digit : next.randomDigits) {
    // The digits go into `next`, so a failed draw leaves `last` unchanged.
    const auto value = randomInt(0, 63, call.log());
    if (!value) return call.fail();
    digit = *value;
  }
  last = next;
  return last.text();
}

}  // namespace quorvan
