// Cutting a text into pieces. The pieces are views into the argument and keep their quotes and backslashes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

using TextPieces = std::vector<std::string_view>;

// What keeps a delimiter from splitting.
struct SplitRules {
  bool quotes = false;   // Standing between double quotes.
  bool escapes = false;  // Following a backslash.
};

inline constexpr SplitRules quotesAndEscapes{.quotes = true, .escapes = true};

// An empty text has no pieces; otherwise n delimiters give n + 1 pieces, empty ones included.

TextPieces split(std::string_view text, char delimiter, SplitRules rules = {});
TextPieces splitAndTrim(std::string_view text, char delimiter, SplitRules rules = {});
TextPieces splitOnAnyOf(std::string_view text, std::string_view delimiters, SplitRules rules = {});

// The last of `maxPieces` pieces is all the rest; 0 and 1 set no limit.
TextPieces splitLimited(std::string_view text, char delimiter, size_t maxPieces, SplitRules rules = {});

// Splits at CR, LF and CR LF.
TextPieces splitLines(std::string_view text, SplitRules rules = {});

// Gives no empty pieces, and with an empty delimiter the whole text.
TextPieces splitOnString(std::string_view text, std::string_view delimiter);

// Splits at white space outside quotes; each punctuation byte is a token of its own. No token is empty.
TextPieces tokenize(std::string_view text, std::string_view punctuation = {});

inline std::vector<std::string> toStrings(const TextPieces& pieces) {
  return {pieces.begin(), pieces.end()};
}

// The opposite of splitting, for any range of texts.
template <typename Texts>
std::string join(const Texts& texts, std::string_view separator) {
  std::string joined;
  std::string_view before;
  for (const auto& text : texts) {
    joined.append(before).append(text);
    before = separator;
  }
  return joined;
}

// The fields of a delimited text, counted from 0. The delimiter is one character, of any number of bytes.

// The delimiter that a script means when it passes a text.
std::string_view firstCharacter(std::string_view text);

TextPieces splitFields(std::string_view text, std::string_view delimiter, SplitRules rules = {});
size_t countFields(std::string_view text, std::string_view delimiter, SplitRules rules = {});

// The field without its protecting quotes and backslashes; "" inside quotes gives one quote.
std::optional<std::string> getNthField(std::string_view text, size_t index, std::string_view delimiter,
                                       SplitRules rules = {});

// Adds the fields that are missing. Fails for an index above a million.
bool setNthField(std::string& text, size_t index, std::string_view delimiter, SplitRules rules,
                 std::string_view value);

bool removeNthField(std::string& text, size_t index, std::string_view delimiter, SplitRules rules = {});

struct NameValueView {
  std::string_view name;
  std::string_view value;
};

// Splits at the first '=' and trims both sides; `unquote` also drops the quotes round the value.
NameValueView splitNameValue(std::string_view text, bool unquote);

// What follows "name=" up to the next ';'.
std::optional<std::string_view> getParamValue(std::string_view text, std::string_view name);

}  // namespace quorvan
