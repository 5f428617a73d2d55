// The members of StringBuilder that look for something in the text.
#include "basics/cls_string_builder.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "text/strings/unicode_case.h"

namespace quorvan {

bool ClsStringBuilder::Contains(const XString& text, bool caseSensitive) const {
  CritSecExitor lock{*this};
  return containsSubstringUtf8(view(), text, caseRule(caseSensitive));
}

bool ClsStringBuilder::ContainsWord(const XString& word, bool caseSensitive) const {
  CritSecExitor lock{*this};
  return containsWordUtf8(view(), word, caseRule(caseSensitive));
}

bool ClsStringBuilder::ContentsEqual(const XString& text, bool caseSensitive) const {
  CritSecExitor lock{*this};
  return equalsUtf8(view(), text, caseRule(caseSensitive));
}

bool ClsStringBuilder::ContentsEqualSb(const ClsStringBuilder& other, bool caseSensitive) const {
  CritSecExitor lock{*this};
  return equalsUtf8(view(), other.view(), caseRule(caseSensitive));
}

bool ClsStringBuilder::EndsWith(const XString& text, bool caseSensitive) const {
  CritSecExitor lock{*this};
  return endsWithUtf8(view(), text, caseRule(caseSensitive));
}

bool ClsStringBuilder::StartsWith(const XString& text, bool caseSensitive) const {
  CritSecExitor lock{*this};
  return beginsWithUtf8(view(), text, caseRule(caseSensitive));
}

XString ClsStringBuilder::GetAsString() const {
  CritSecExitor lock{*this};
  return view();
}

std::optional<XString> ClsStringBuilder::GetAfterBetween(const XString& searchAfter, const XString& beginMark,
                                                         const XString& endMark) const {
  CritSecExitor lock{*this};
  return getTextAfterMarkers(view(), searchAfter, beginMark, endMark);
}

XString ClsStringBuilder::GetAfterFinal(const XString& marker, bool remove) {
  CritSecExitor lock{*this};
  XString after = getAfterFinal(view(), marker);
  if (remove && !RemoveAfterFinal(marker)) Clear();
  return after;
}

XString ClsStringBuilder::GetBefore(const XString& marker, bool remove) {
  CritSecExitor lock{*this};
  XString before = getBefore(view(), marker);
  if (remove && !RemoveBefore(marker)) Clear();
  return before;
}

std::optional<XString> ClsStringBuilder::GetBetween(const XString& beginMark, const XString& endMark) const {
  CritSecExitor lock{*this};
  return getBetween(view(), beginMark, endMark);
}

std::optional<XString> ClsStringBuilder::GetNth(int index, const XString& delimiter, bool exceptDoubleQuoted,
                                                bool exceptEscaped) const {
  CritSecExitor lock{*this};
  if (index < 0) return std::nullopt;
  return getNthField(view(), index, firstCharacter(delimiter), {exceptDoubleQuoted, exceptEscaped});
}

XString ClsStringBuilder::LastNLines(int count, bool crlf) const {
  CritSecExitor lock{*this};
  std::string lines{lastLines(view(), std::max(count, 0))};
  crlf ? toCRLF(lines) : toLF(lines);
  return lines;
}

bool ClsStringBuilder::RemoveAfterFinal(const XString& marker) {
  CritSecExitor lock{*this};
  return removeAfterFinal(utf8(), marker);
}

bool ClsStringBuilder::RemoveBefore(const XString& marker) {
  CritSecExitor lock{*this};
  const auto halves = separateAt(view(), marker);
  if (halves) m_text.removeHead(view().size() - halves->after.size());
  return halves.has_value();
}

int ClsStringBuilder::Replace(const XString& value, const XString& replacement) {
  CritSecExitor lock{*this};
  return static_cast<int>(replaceAllOccurrences(utf8(), value, replacement));
}

bool ClsStringBuilder::ReplaceAfterFinal(const XString& marker, const XString& replacement) {
  CritSecExitor lock{*this};
  return replaceAfterFinal(utf8(), marker, replacement);
}

bool ClsStringBuilder::ReplaceAllBetween(const XString& beginMark, const XString& endMark,
                                         const XString& replacement, bool replaceMarks) {
  CritSecExitor lock{*this};
  return replaceFirstBetween(utf8(), beginMark, endMark, replacement, replaceMarks);
}

int ClsStringBuilder::ReplaceBetween(const XString& beginMark, const XString& endMark, const XString& value,
                                     const XString& replacement) {
  CritSecExitor lock{*this};
  return static_cast<int>(replaceWithinRegions(utf8(), beginMark, endMark, value, replacement));
}

bool ClsStringBuilder::ReplaceFirst(const XString& value, const XString& replacement) {
  CritSecExitor lock{*this};
  return replaceFirstOccurrence(utf8(), value, replacement);
}

int ClsStringBuilder::ReplaceI(const XString& value, int replacement) {
  return Replace(value, std::to_string(replacement));
}

int ClsStringBuilder::ReplaceNoCase(const XString& value, const XString& replacement) {
  CritSecExitor lock{*this};
  return static_cast<int>(replaceAllOccurrencesUtf8(utf8(), value, replacement, Case::Ignore));
}

int ClsStringBuilder::ReplaceWord(const XString& value, const XString& replacement) {
  CritSecExitor lock{*this};
  return static_cast<int>(replaceWholeWords(utf8(), value, replacement));
}

bool ClsStringBuilder::SetNth(int index, const XString& value, const XString& delimiter,
                              bool exceptDoubleQuoted, bool exceptEscaped) {
  CritSecExitor lock{*this};
  if (index < 0) return false;
  return setNthField(utf8(), index, firstCharacter(delimiter), {exceptDoubleQuoted, exceptEscaped}, value);
}

}  // namespace quorvan
