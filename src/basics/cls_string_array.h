#pragma once

#include "basics/string_list.h"
#include "core/ascii.h"
#include "runtime/cls_base.h"

namespace quorvan {

// `StringArray`: a list of strings, each of which is trimmed and given its line endings as it comes in.
class ClsStringArray final : public ClsBase {
public:
  // For the methods that fill or read a StringArray. The caller holds its lock, as the binding does for every
  // argument, or is its only user.
  const StringList& strings() const { return m_strings; }
  void appendUtf8(std::string_view text) { insert(m_strings.size(), text); }
  void loadFromSb(std::string_view lines);
  [[nodiscard]] bool loadFromFileUtf8(std::string_view path, LogBase& log);

  // For strings that must stay byte for byte: from then on no string of this array is prepared.
  void appendRaw(std::string text);

  // The first string that occurs inside the text.
  std::optional<std::string_view> findFirstContained(std::string_view text, Case rule) const;

  size_t getMemoryUsage() const override;

  int get_Count() const;
  bool get_Crlf() const { return m_crlf; }
  void put_Crlf(bool crlf) { setPreparation(m_crlf, crlf); }
  bool get_Trim() const { return m_trim; }
  void put_Trim(bool trim) { setPreparation(m_trim, trim); }
  bool get_Unique() const { return m_unique; }
  void put_Unique(bool unique) { m_unique = unique; }

  bool Append(const XString& text);
  void Prepend(const XString& text);
  void InsertAt(int index, const XString& text);
  void ReplaceAt(int index, const XString& text);
  void SplitAndAppend(const XString& text, const XString& boundary);
  void Union(const ClsStringArray& other);

  void Clear();
  std::optional<XString> Pop();
  void Remove(const XString& text);
  bool RemoveAt(int index);
  void Subtract(const ClsStringArray& other);
  void Sort(bool ascending);

  bool Contains(const XString& text);
  int Find(const XString& text, int firstIndex);
  int FindFirstMatch(const XString& pattern, int firstIndex);
  std::optional<XString> GetString(int index);
  int GetStringLen(int index) const;
  std::optional<XString> LastString();

  bool AppendSerialized(const XString& serialized);
  XString Serialize();
  void LoadFromText(const XString& lines);
  XString SaveToText();
  bool LoadFromFile(const XString& path);
  bool LoadFromFile2(const XString& path, const XString& charset);
  bool SaveNthToFile(int index, const XString& path);
  bool SaveToFile(const XString& path);
  bool SaveToFile2(const XString& path, const XString& charset);

private:
  bool holds(int index) const { return index >= 0 && index < std::ssize(m_strings); }
  std::optional<XString> stringAt(int index) const;
  void insert(size_t index, std::string_view text);
  std::string prepareString(std::string text) const;
  void setPreparation(std::atomic<bool>& setting, bool value);
  std::string_view lineEnd() const { return m_crlf ? "\r\n" : "\n"; }
  XString saveToText();

  StringList m_strings;
  std::atomic<bool> m_crlf = true;
  std::atomic<bool> m_trim = false;
  std::atomic<bool> m_unique = false;
  bool m_raw = false;
};

}  // namespace quorvan
