#pragma once

#include <vector>

#include "runtime/cls_base.h"

namespace quorvan {

class ClsStringBuilder;

// `StringTable`: a compact list of strings, which only grows at its end.
class ClsStringTable final : public ClsBase {
public:
  // For the methods that take a StringTable. The caller holds its lock, as the binding does for every
  // argument. A view lasts until the next append.
  void append(std::string_view text);
  size_t size() const { return m_ends.size(); }
  std::string_view operator[](size_t index) const;

  size_t getMemoryUsage() const override;
  int get_Count() const;

  bool Append(const XString& text);
  bool AppendFromFile(int maxLineLen, const XString& charset, const XString& path);
  bool AppendFromSb(const ClsStringBuilder& lines);
  bool SplitAndAppend(const XString& text, const XString& delimiter, bool exceptDoubleQuoted,
                      bool exceptEscaped);
  void Clear();

  int FindSubstring(int startIndex, const XString& substring, bool caseSensitive);
  int IntAt(int index) const;
  std::optional<XString> StringAt(int index) const;
  bool SaveToFile(const XString& charset, bool crlf, const XString& path);

private:
  void appendLines(std::string_view text, int codePage, size_t maxBytes);

  std::string m_storage;  // The strings, back to back.
  std::vector<size_t> m_ends;
};

}  // namespace quorvan
