/*
 * Cuts a text into views of itself, and reads or edits single fields of a delimited text. Where
 * quotes and escapes matter, findUnprotected alone decides which delimiters count; firstPiece uses
 * it for a set of single bytes and firstField for a delimiter string. The splitting loops take a
 * piece off the front, step over its delimiter and go on, while the field functions get offsets
 * from seekField and then copy, replace or erase. The views are valid only as long as the caller's
 * text is.
 */
#include "core/split.h"

#include "core/ascii.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "core/wiping.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t maxFieldIndexToSet = 1'000'000;

// The first position that no rule protects and at which `isDelimiter(position)` holds, or the size of the
// text.
template <typename Test>
size_t findUnprotected(std::string_view text, SplitRules rules, Test isDelimiter) {
  bool quoted = false;
  for (size_t at = 0; at < text.size(); ++at) {
    // The byte after a backslash is skipped unseen, inside quotes too, so an escaped quote does
    // not toggle `quoted`. A backslash at the very end carries `at` past the size, which just ends
    // the loop.
    if (rules.escapes && text[at] == '\\') {
      ++at;
    } else if (rules.quotes && text[at] == '"') {
      quoted = !quoted;
    } else if (!quoted && isDelimiter(at)) {
      return at;
    }
  }
  // Also reached when a quote is never closed: it protects all that follows.
  return text.size();
}

std::string_view firstPiece(std::string_view text, const ByteSet& delimiters, SplitRules rules) {
  return text.substr(0,
                     findUnprotected(text, rules, [&](size_t at) { return delimiters.contains(text[at]); }));
}

std::string_view firstField(std::string_view text, std::string_view delimiter, SplitRules rules) {
  // Guards the read of delimiter[0], and makes the whole text one field, so that callers stepping
  // by the delimiter's size still come to an end.
  if (delimiter.empty()) return text;
  const auto isDelimiter = [&](size_t at) {
    return text[at] == delimiter[0] && text.substr(at).starts_with(delimiter);
  };
  return text.substr(0, findUnprotected(text, rules, isDelimiter));
}

TextPieces splitPieces(std::string_view text, const ByteSet& delimiters, SplitRules rules,
                       size_t maxPieces = 0) {
  TextPieces pieces;
  if (text.empty()) return pieces;

  for (;;) {
    // With `maxPieces` 2, "a,b,c" gives "a" and "b,c".
    const bool isLast = maxPieces > 1 && pieces.size() + 1 == maxPieces;
    const std::string_view piece = pieces.emplace_back(isLast ? text : firstPiece(text, delimiters, rules));
    // A piece as long as the text means that no delimiter was left. After "a," the text is empty
    // and passes this test too, which adds the empty last piece.
    if (piece.size() == text.size()) return pieces;
    text.remove_prefix(piece.size() + 1);
  }
}

struct Field {
  size_t index;
  size_t start;
  size_t length;
};

// The wanted field, or the last one when the text has too few.
Field seekField(std::string_view text, size_t wanted, std::string_view delimiter, SplitRules rules) {
  for (size_t index = 0, start = 0;; ++index) {
    const size_t length = firstField(text.substr(start), delimiter, rules).size();
    // Only the last field reaches the end of the text. In "a,b," the third one starts at 4, the
    // size, with length 0.
    if (index == wanted || start + length == text.size()) return {index, start, length};
    start += length + delimiter.size();
  }
}

std::string withoutProtection(std::string_view field, SplitRules rules) {
  std::string plain;
  plain.reserve(field.size());
  bool quoted = false;
  for (size_t at = 0; at < field.size(); ++at) {
    if (rules.escapes && field[at] == '\\') {
      // At the end of the field substr gives an empty view, so a lone last backslash is dropped.
      plain += field.substr(++at, 1);
    } else if (!rules.quotes || field[at] != '"') {
      plain += field[at];
    } else if (quoted && field.substr(at).starts_with("\"\"")) {
      // Two quotes inside quotes stand for one: "a""b" in its quotes becomes a"b.
      plain += field[++at];
    } else {
      quoted = !quoted;
    }
  }
  return plain;
}

}  // namespace

TextPieces split(std::string_view text, char delimiter, SplitRules rules) {
  return splitLimited(text, delimiter, 0, rules);
}

TextPieces splitAndTrim(std::string_view text, char delimiter, SplitRules rules) {
  TextPieces pieces = split(text, delimiter, rules);
  for (std::string_view& piece : pieces) piece = trimmed(piece);
  return pieces;
}

TextPieces splitOnAnyOf(std::string_view text, std::string_view delimiters, SplitRules rules) {
  return splitPieces(text, ByteSet{delimiters}, rules);
}

TextPieces splitLimited(std::string_view text, char delimiter, size_t maxPieces, SplitRules rules) {
  return splitPieces(text, ByteSet{std::string_view{&delimiter, 1}}, rules, maxPieces);
}

TextPieces splitLines(std::string_view text, SplitRules rules) {
  static constexpr ByteSet lineBreaks{lineBreakChars};
  TextPieces lines;
  if (text.empty()) return lines;

  for (;;) {
    text.remove_prefix(lines.emplace_back(firstPiece(text, lineBreaks, rules)).size());
    if (text.empty()) return lines;
    text.remove_prefix(text.starts_with("\r\n") ? 2 : 1);
  }
}

TextPieces splitOnString(std::string_view text, std::string_view delimiter) {
  TextPieces pieces;
  while (const auto halves = separateAt(text, delimiter)) {
    if (!halves->before.empty()) pieces.push_back(halves->before);
    text = halves->after;
  }
  if (!text.empty()) pieces.push_back(text);
  return pieces;
}

TextPieces tokenize(std::string_view text, std::string_view punctuation) {
  const ByteSet delimiters{std::string{whitespaceChars}.append(punctuation)};
  TextPieces tokens;
  for (text = trimmedLeft(text); !text.empty(); text = trimmedLeft(text)) {
    // White space is already trimmed off, so an empty word means that a punctuation byte comes
    // first, and that byte becomes the token.
    const std::string_view word = firstPiece(text, delimiters, quotesAndEscapes);
    text.remove_prefix(tokens.emplace_back(word.empty() ? text.substr(0, 1) : word).size());
  }
  return tokens;
}

std::string_view firstCharacter(std::string_view text) {
  size_t length = 0;
  // `length` goes in as position 0 and is moved past the character; the decoded value is not
  // needed.
  if (!text.empty()) decodeUtf8Char(text, length);
  return text.substr(0, length);
}

TextPieces splitFields(std::string_view text, std::string_view delimiter, SplitRules rules) {
  TextPieces fields;
  if (text.empty()) return fields;

  for (;;) {
    text.remove_prefix(fields.emplace_back(firstField(text, delimiter, rules)).size());
    if (text.empty()) return fields;
    text.remove_prefix(delimiter.size());
  }
}

size_t countFields(std::string_view text, std::string_view delimiter, SplitRules rules) {
  // No field has the index npos, so the search runs to the last one. For an empty text it would
  // report field 0, hence the separate case.
  return text.empty() ? 0 : seekField(text, npos, delimiter, rules).index + 1;
}

std::optional<std::string> getNthField(std::string_view text, size_t index, std::string_view delimiter,
                                       SplitRules rules) {
  const Field field = seekField(text, index, delimiter, rules);
  if (text.empty() || field.index != index) return std::nullopt;
  return withoutProtection(text.substr(field.start, field.length), rules);
}

bool setNthField(std::string& text, size_t index, std::string_view delimiter, SplitRules rules,
                 std::string_view value) {
  if (index > maxFieldIndexToSet) return false;

  // An empty text has no fields, so an empty first field takes a delimiter to show.
  if (text.empty() && index == 0 && value.empty()) value = delimiter;

  const Field field = seekField(text, index, delimiter, rules);
  if (field.index == index) {
    replaceRange(text, field.start, field.length, value);
    return true;
  }

  std::string added;
  // Setting field 2 of "a" appends two delimiters and the value: "a,,v". The value is copied here
  // before the text changes, as it may point into it.
  for (size_t missing = index - field.index; missing > 0; --missing) added += delimiter;
  appendWiping(text, added.append(value));
  // The value may be secret, so this copy must not be left in freed memory.
  wipeText(added);
  return true;
}

bool removeNthField(std::string& text, size_t index, std::string_view delimiter, SplitRules rules) {
  const Field field = seekField(text, index, delimiter, rules);
  if (text.empty() || field.index != index) return false;
  // One delimiter goes with the field: the one after field 0, otherwise the one before, so "a,b,c"
  // without field 1 is "a,c". For a sole field the count is too large, and erase cuts it to the
  // size.
  text.erase(index == 0 ? 0 : field.start - delimiter.size(), field.length + delimiter.size());
  return true;
}

NameValueView splitNameValue(std::string_view text, bool unquote) {
  const auto halves = separateAt(text, "=");
  if (!halves) return {trimmed(text), {}};

  std::string_view value = trimmed(halves->after);
  // The two quotes are dropped independently, so a value with only one of them loses that one.
  if (unquote && value.starts_with('"')) value = trimmed(value.substr(1));
  if (unquote && value.ends_with('"')) value.remove_suffix(1);
  return {trimmed(halves->before), value};
}

std::optional<std::string_view> getParamValue(std::string_view text, std::string_view name) {
  // The marker is a temporary, but the halves are views into `text` and outlive it.
  const auto halves = separateAt(text, std::string{trimmed(name)} + '=');
  if (!halves) return std::nullopt;
  return getBefore(halves->after, ";");
}

}  // namespace quorvan
