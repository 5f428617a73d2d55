#include "text/strings/unicode_case.h"

#include "core/string_buffer.h"
#include "core/string_ops.h"
#include "core/text_rewriter.h"
#include "core/utf8.h"
#include "text/convert/case_mapping.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;

// A text in the form in which it is compared. Folding leaves the length of each character as it is, so a
// position in the folded text is the same position in the original. That excludes a few odd pairs, such as
// U+0130 with 'i' and the Kelvin sign with 'k'.
class Folded {
public:
  Folded(std::string_view text, Case rule) : m_view{text} {
    if (rule == Case::Sensitive) return;

    m_lower.append(text);
    toLowerCase(m_lower.str());
    if (!is7bit(text)) foldBeyondAscii(m_lower.str());
    m_view = m_lower;
  }

  Folded(const Folded&) = delete;

  std::string_view operator*() const { return m_view; }

private:
  static void foldBeyondAscii(std::string& text) {
    for (size_t position = 0; position < text.size();) {
      const size_t start = position;
      const auto character = decodeUtf8Char(text, position);
      if (!character || position - start == 1) continue;

      char lower[maxUtf8SequenceLength];
      const std::string_view encoded{lower, encodeUtf8CodePoint(CaseMapping::toLower(*character), lower)};
      if (encoded.size() == position - start) encoded.copy(text.data() + start, encoded.size());
    }
  }

  StringBuffer m_lower = StringBuffer::secure();
  std::string_view m_view;
};

size_t replaceOccurrences(std::string& text, std::string_view find, std::string_view replacement, Case rule,
                          size_t limit) {
  if (find.empty()) return 0;

  const Folded haystack{text, rule};
  const Folded needle{find, rule};
  TextRewriter rewriter{text};
  for (size_t at; limit > 0 && (at = indexOf(*haystack, *needle, rewriter.done())) != npos; --limit)
    rewriter.replace(at, find.size(), replacement);
  return rewriter.finish();
}

}  // namespace

bool equalsUtf8(std::string_view a, std::string_view b, Case rule) {
  return a.size() == b.size() && *Folded{a, rule} == *Folded{b, rule};
}

bool beginsWithUtf8(std::string_view text, std::string_view prefix, Case rule) {
  return equalsUtf8(text.substr(0, prefix.size()), prefix, rule);
}

bool endsWithUtf8(std::string_view text, std::string_view suffix, Case rule) {
  return text.size() >= suffix.size() && equalsUtf8(text.substr(text.size() - suffix.size()), suffix, rule);
}

bool containsSubstringUtf8(std::string_view text, std::string_view needle, Case rule) {
  if (needle.empty()) return rule == Case::Sensitive;
  return containsSubstring(*Folded{text, rule}, *Folded{needle, rule});
}

bool containsWordUtf8(std::string_view text, std::string_view word, Case rule) {
  return findWholeWord(*Folded{text, rule}, *Folded{word, rule}) != npos;
}

size_t replaceAllOccurrencesUtf8(std::string& text, std::string_view find, std::string_view replacement,
                                 Case rule) {
  return replaceOccurrences(text, find, replacement, rule, npos);
}

bool replaceFirstOccurrenceUtf8(std::string& text, std::string_view find, std::string_view replacement,
                                Case rule) {
  return replaceOccurrences(text, find, replacement, rule, 1) > 0;
}

std::string removeAccents(std::string_view text) {
  constexpr std::u32string_view accented =
      U"ÀÁÂÃÄÅÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝàáâãäåçèéêëìíîïðñòóôõö÷øùúûüý"
      U"ĂăĆćČčĎďĐđĘęĚěĹĺŃńŇňőŔŕŘřŢţŮůŰű";
  constexpr std::string_view plain =
      "AAAAAACEEEEIIIIDNOOOOOxOUUUUYaaaaaaceeeeiiiidnooooo-ouuuuy"
      "AaCcCcDdDdEeEeLlNnNnoRrRrTtUuUu";
  static_assert(accented.size() == plain.size());

  std::u32string characters = utf8ToUtf32(text);
  for (char32_t& character : characters) {
    const size_t index = character < accented.front() ? npos : accented.find(character);
    if (index != npos) character = static_cast<char32_t>(plain[index]);
  }
  return utf32ToUtf8(characters);
}

}  // namespace quorvan
