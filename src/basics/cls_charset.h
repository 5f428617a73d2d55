#pragma once

#include "runtime/cls_base.h"
#include "runtime/partial.h"
#include "text/convert/code_page.h"
#include "text/convert/error_policy.h"

namespace quorvan {

class StreamConverter;

// Converts bytes, strings, files and HTML between charsets, and checks that bytes conform to one.
class ClsCharset : public ClsBase {
public:
  // The setters ignore a name that is not known.
  XString get_FromCharset() const { return m_from.name; }
  void put_FromCharset(const XString& name) { m_from.set(name); }
  XString get_ToCharset() const { return m_to.name; }
  void put_ToCharset(const XString& name) { m_to.set(name); }
  XString get_AltToCharset() const;
  void put_AltToCharset(const XString& name);

  int get_ErrorAction() const { return static_cast<int>(m_errors.action); }
  void put_ErrorAction(int action) { m_errors.action = static_cast<ErrorAction>(action); }
  void SetErrorBytes(ByteView bytes);
  void SetErrorString(const XString& text, const XString& charset);

  bool get_SaveLast() const { return m_saveLast; }
  void put_SaveLast(bool save) { m_saveLast = save; }
  XString get_LastInputAsHex() const;
  XString get_LastOutputAsHex() const;
  XString get_LastInputAsQP() const;
  XString get_LastOutputAsQP() const;

  // These fail when the target lacks a character, and still return the rest.
  Partial<DataBuffer> ConvertData(ByteView bytes);
  Partial<DataBuffer> ConvertFromUnicode(const XString& text);
  Partial<DataBuffer> ConvertFromUtf16(ByteView utf16);
  Partial<DataBuffer> ConvertToUtf16(ByteView bytes);
  std::optional<XString> ConvertToUnicode(ByteView bytes);
  bool VerifyData(const XString& charset, ByteView bytes);

  static int CharsetToCodePage(const XString& name);
  static std::optional<XString> CodePageToCharset(int codePage);
  static XString UpperCase(const XString& text);
  static XString LowerCase(const XString& text);
  static XString UrlDecodeStr(const XString& text);

  // Files. A character that the target lacks is logged, but fails no file.
  bool ConvertFile(const XString& inPath, const XString& outPath);
  bool ConvertFileNoPreamble(const XString& inPath, const XString& outPath);
  bool VerifyFile(const XString& charset, const XString& path);
  std::optional<DataBuffer> ReadFile(const XString& path);
  std::optional<XString> ReadFileToString(const XString& path, const XString& charset);
  bool WriteFile(const XString& path, ByteView bytes);
  bool WriteStringToFile(const XString& text, const XString& path, const XString& charset);

  // Defined in docmodel/html/.
  std::optional<DataBuffer> ConvertHtml(ByteView html);
  bool ConvertHtmlFile(const XString& inPath, const XString& outPath);
  std::optional<XString> GetHtmlCharset(ByteView html);
  std::optional<XString> GetHtmlFileCharset(const XString& path);
  XString HtmlDecodeToStr(const XString& text);
  std::optional<DataBuffer> HtmlEntityDecode(ByteView html);
  bool HtmlEntityDecodeFile(const XString& inPath, const XString& outPath);
  static XString EntityEncodeDec(const XString& text);
  static XString EntityEncodeHex(const XString& text);

private:
  // A charset as the caller wrote it. A name that is not known keeps the last one, but is remembered, so that
  // no conversion goes on in the old charset as though it were the new one.
  struct Choice {
    void set(std::string_view newName);
    bool refuses(LogBase& log) const;

    std::string name = "utf-8";
    int codePage = codepage::kUtf8;
    std::string unknownName;
  };

  static ByteView narrowIfWidened(ByteView bytes, DataBuffer& storage);
  ByteView narrowSource(ByteView bytes, DataBuffer& storage) const;
  void saveInput(ByteView bytes);
  void saveOutput(ByteView bytes);
  // The two charsets of a conversion, in the log.
  void logCharsets(int from, int to, LogBase& log) const;
  void logErrorPolicy(LogBase& log) const;
  static void logUnconvertible(LogBase& log);
  void logInvalidInput(LogBase& log) const;
  bool checkConvertible(int from, int to, LogBase& log) const;

  // `isText`: the bytes are text of the caller's (UTF-16LE from a string), whose leading U+FEFF is a
  // character, not a mark.
  Partial<DataBuffer> convert(int from, int to, ByteView bytes, LogBase& log,
                              bool writesEucJpExtensions = false, bool isText = false);
  Partial<DataBuffer> convertFromUtf16(ByteView utf16, LogBase& log, bool writesEucJpExtensions = false);
  // Whether the source charset's name says its byte order, so that its bytes begin with the text.
  bool sourceHasNoMark() const;
  // Puts a mark before output that begins with U+FEFF where `needsMarkBefore` says so for `ToCharset`.
  void markLeadingFeff(DataBuffer& converted);
  Partial<DataBuffer> convertToUtf16(ByteView bytes, LogBase& log);

  bool convertFile(const XString& inPath, const XString& outPath, std::string_view mark, LogBase& log);
  bool convertWholeFile(StreamConverter& converter, const XString& inPath, const XString& outPath,
                        std::string_view mark, LogBase& log);

  std::optional<DataBuffer> convertHtml(ByteView html, LogBase& log);
  std::optional<DataBuffer> decodeEntities(std::string_view text, int fromCodePage, LogBase& log);

  // The class has no asynchronous methods, so the properties need no lock.
  Choice m_from;
  Choice m_to;
  // A character that the target would hold only as a look-alike is one that it lacks.
  ErrorPolicy m_errors{.writesLookAlikes = false};
  bool m_saveLast = false;
  DataBuffer m_lastInput;
  DataBuffer m_lastOutput;
};

}  // namespace quorvan
