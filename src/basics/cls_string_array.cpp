#include "basics/cls_string_array.h"

#include <algorithm>

#include "core/split.h"
#include "core/string_ops.h"
#include "core/wildcard.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

template <class Test>
int findFrom(const StringList& strings, int firstIndex, Test isWanted) {
  for (size_t index = std::max(firstIndex, 0); index < strings.size(); ++index) {
    if (isWanted(strings[index])) return static_cast<int>(index);
  }
  return -1;
}

}  // namespace

void ClsStringArray::appendRaw(std::string text) {
  m_raw = true;
  m_strings.insert(m_strings.size(), text);
}

std::optional<std::string_view> ClsStringArray::findFirstContained(std::string_view text, Case rule) const {
  for (const std::string_view candidate : m_strings) {
    if (indexOf(text, candidate, 0, rule) != std::string_view::npos) return candidate;
  }
  return std::nullopt;
}

size_t ClsStringArray::getMemoryUsage() const {
  constexpr size_t typicalStringSize = 80;
  return get_Count() * typicalStringSize;
}

int ClsStringArray::get_Count() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_strings.size());
}

bool ClsStringArray::Append(const XString& text) {
  LightFrame call{*this, "Append"};
  appendUtf8(text);
  return true;
}

void ClsStringArray::Prepend(const XString& text) {
  LightFrame call{*this, "Prepend"};
  insert(0, text);
}

void ClsStringArray::InsertAt(int index, const XString& text) {
  LightFrame call{*this, "InsertAt"};
  insert(holds(index) ? index : m_strings.size(), text);
}

void ClsStringArray::ReplaceAt(int index, const XString& text) {
  LightFrame call{*this, "ReplaceAt"};
  if (!holds(index)) return appendUtf8(text);
  m_strings.replace(index, prepareString(text.getUtf8()));
}

void ClsStringArray::SplitAndAppend(const XString& text, const XString& boundary) {
  LightFrame call{*this, "SplitAndAppend"};
  for (const std::string_view piece : splitOnString(text, boundary)) appendUtf8(piece);
}

void ClsStringArray::Union(const ClsStringArray& other) {
  LightFrame call{*this, "Union"};

  // By index and up to the present count, because `other` may be this array.
  const size_t count = other.m_strings.size();
  for (size_t index = 0; index < count; ++index) appendUtf8(other.m_strings[index]);
}

void ClsStringArray::Clear() {
  LightFrame call{*this, "Clear"};
  m_strings.clear();
}

std::optional<XString> ClsStringArray::Pop() {
  LightFrame call{*this, "Pop"};
  auto last = stringAt(get_Count() - 1);
  if (last) m_strings.erase(m_strings.size() - 1);
  return last;
}

void ClsStringArray::Remove(const XString& text) {
  LightFrame call{*this, "Remove"};
  const std::string_view unwanted = text.getUtf8();
  m_strings.eraseIf([&](std::string_view held) { return held == unwanted; });
}

bool ClsStringArray::RemoveAt(int index) {
  LightFrame call{*this, "RemoveAt"};
  if (!holds(index)) return false;
  m_strings.erase(index);
  return true;
}

void ClsStringArray::Subtract(const ClsStringArray& other) {
  LightFrame call{*this, "Subtract"};
  if (&other == this) return m_strings.clear();
  m_strings.eraseIf([&](std::string_view text) { return other.m_strings.contains(text); });
}

void ClsStringArray::Sort(bool ascending) {
  LightFrame call{*this, "Sort"};
  m_strings.sort(ascending);
}

bool ClsStringArray::Contains(const XString& text) {
  LightFrame call{*this, "Contains"};
  return m_strings.contains(text);
}

int ClsStringArray::Find(const XString& text, int firstIndex) {
  LightFrame call{*this, "FindStr"};
  return findFrom(m_strings, firstIndex, [&](std::string_view held) { return text == held; });
}

int ClsStringArray::FindFirstMatch(const XString& pattern, int firstIndex) {
  LightFrame call{*this, "FindFirstMatch"};
  for (const Case rule : {Case::Sensitive, Case::Ignore}) {
    const auto matches = [&](std::string_view held) { return wildcardMatch(held, pattern, rule); };
    if (const int found = findFrom(m_strings, firstIndex, matches); found >= 0) return found;
  }
  return -1;
}

std::optional<XString> ClsStringArray::GetString(int index) {
  LightFrame call{*this, "GetString"};
  return stringAt(index);
}

int ClsStringArray::GetStringLen(int index) const {
  CritSecExitor lock{*this};
  return holds(index) ? static_cast<int>(countUtf16Units(m_strings[index])) : 0;
}

std::optional<XString> ClsStringArray::LastString() {
  LightFrame call{*this, "LastString"};
  return stringAt(get_Count() - 1);
}

std::optional<XString> ClsStringArray::stringAt(int index) const {
  if (!holds(index)) return std::nullopt;
  return m_strings[index];
}

void ClsStringArray::insert(size_t index, std::string_view text) {
  std::string prepared = prepareString(std::string{text});
  if (!m_unique || !m_strings.contains(prepared)) m_strings.insert(index, prepared);
}

std::string ClsStringArray::prepareString(std::string text) const {
  if (m_raw) return text;
  if (m_trim) trimWhitespace(text);
  m_crlf ? toCRLF(text) : toLF(text);
  return text;
}

void ClsStringArray::setPreparation(std::atomic<bool>& setting, bool value) {
  CritSecExitor lock{*this};
  if (setting.exchange(value) == value) return;
  m_strings.transform([&](std::string_view text) { return prepareString(std::string{text}); });
}

}  // namespace quorvan
