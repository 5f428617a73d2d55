#pragma once

#include "basics/builder_text.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;

// `StringBuilder`: a text that stays inside the library while it is edited. It shows no log, so it keeps
// none.
class ClsStringBuilder final : public ClsBase {
public:
  // For the methods that take a StringBuilder: to read, to add, and to change in any other way. The caller
  // holds its lock, as the binding does for every argument.
  std::string_view view() const { return m_text.view(); }
  void append(std::string_view text) { m_text.append(text); }
  XString& text() { return m_text.edit(); }

  size_t getMemoryUsage() const override;

  int get_IntValue() const;
  void put_IntValue(int value);
  bool get_IsBase64() const;
  int64_t get_Length() const;

  // Adding and replacing the whole
  bool Append(const XString& text);
  bool AppendBd(const ClsBinData& data, const XString& charset, int offset, int numBytes);
  bool AppendEncoded(ByteView bytes, const XString& encoding);
  bool AppendInt(int value) { return AppendInt64(value); }
  bool AppendInt64(int64_t value);
  bool AppendLine(const XString& text, bool crlf);
  bool AppendSb(const ClsStringBuilder& other);
  bool Prepend(const XString& text);
  bool SetString(const XString& text);
  void Clear();
  void SecureClear();

  // Files
  bool LoadFile(const XString& path, const XString& charset);
  bool WriteFile(const XString& path, const XString& charset, bool emitBom);
  bool WriteFileIfModified(const XString& path, const XString& charset, bool emitBom);

  // Conversions
  bool Decode(const XString& encoding, const XString& charset);
  bool Encode(const XString& encoding, const XString& charset);
  std::optional<DataBuffer> GetDecoded(const XString& encoding) const;
  std::optional<XString> GetEncoded(const XString& encoding, const XString& charset) const;
  bool PunyDecode();
  bool PunyEncode();
  bool ToCRLF();
  bool ToLF();
  bool ToLowercase();
  bool ToUppercase();
  bool Trim();
  bool TrimInsideSpaces();

  // Defined in docmodel/html/.
  bool EntityDecode();

  // Defined in crypto/.
  void Obfuscate();
  void Unobfuscate();

  // Tests
  bool Contains(const XString& text, bool caseSensitive) const;
  bool ContainsWord(const XString& word, bool caseSensitive) const;
  bool ContentsEqual(const XString& text, bool caseSensitive) const;
  bool ContentsEqualSb(const ClsStringBuilder& other, bool caseSensitive) const;
  bool EndsWith(const XString& text, bool caseSensitive) const;
  bool StartsWith(const XString& text, bool caseSensitive) const;

  // Parts of the text
  XString GetAsString() const;
  std::optional<XString> GetAfterBetween(const XString& searchAfter, const XString& beginMark,
                                         const XString& endMark) const;
  XString GetAfterFinal(const XString& marker, bool remove);
  XString GetBefore(const XString& marker, bool remove);
  std::optional<XString> GetBetween(const XString& beginMark, const XString& endMark) const;
  std::optional<XString> GetNth(int index, const XString& delimiter, bool exceptDoubleQuoted,
                                bool exceptEscaped) const;
  XString LastNLines(int count, bool crlf) const;

  // Replacing parts
  bool RemoveAfterFinal(const XString& marker);
  bool RemoveBefore(const XString& marker);
  int Replace(const XString& value, const XString& replacement);
  bool ReplaceAfterFinal(const XString& marker, const XString& replacement);
  bool ReplaceAllBetween(const XString& beginMark, const XString& endMark, const XString& replacement,
                         bool replaceMarks);
  int ReplaceBetween(const XString& beginMark, const XString& endMark, const XString& value,
                     const XString& replacement);
  bool ReplaceFirst(const XString& value, const XString& replacement);
  int ReplaceI(const XString& value, int replacement);
  int ReplaceNoCase(const XString& value, const XString& replacement);
  int ReplaceWord(const XString& value, const XString& replacement);
  bool SetNth(int index, const XString& value, const XString& delimiter, bool exceptDoubleQuoted,
              bool exceptEscaped);

private:
  std::string& utf8() { return text().getUtf8Sb_rw(); }
  bool replaceWith(std::optional<std::string> result);

  BuilderText m_text;
};

}  // namespace quorvan
