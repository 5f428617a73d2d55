#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace quorvan {

class LogBase;
class _qvPdfCmap;

// The text of one page's content: a single pass that follows only the text state and position, converts
// the codes shown through the current font's CMap, and breaks lines and paragraphs where the position
// jumps. It stops at operators that it does not know, keeping the paragraphs found so far.
class PdfContentStream {
public:
  // The CMap of a font resource name of the page; null when there is none.
  using CmapFinder = std::function<const _qvPdfCmap*(std::string_view fontName, LogBase& log)>;

  [[nodiscard]] bool loadContentStream(ByteView content, const CmapFinder& findCmap, LogBase& log);
  const std::vector<std::string>& paragraphs() const { return m_paragraphs; }

private:
  struct TextState {
    double tc = 0, tw = 0, tz = 100, fontSize = 0, tl = 0;
    double tm[6] = {0, 0, 0, 0, 0, 0};
    double tlm[6] = {0, 0, 0, 0, 0, 0};
    uint32_t matrixChanges = 0;
    uint32_t lineBreaks = 0;
  };

  bool run(ByteView content, const CmapFinder& findCmap, LogBase& log);
  bool textOperator(char second, const CmapFinder& findCmap, LogBase& log);
  bool takeString(LogBase& log);
  void checkNewParagraph(LogBase& log);
  void forceNewParagraph(LogBase& log);
  bool pushRawToUtf16(LogBase& log);
  void pushUtf16ToNewParagraph(LogBase& log);
  bool injectSpace(LogBase& log);
  void moveTextPosition(double tx, double ty);
  bool pushArg(LogBase& log);
  bool consumeLiteralString(LogBase& log);
  std::optional<double> number(size_t index) const;
  bool failHere(std::string_view message, LogBase& log) const;

  ByteView m_content;
  size_t m_pos = 0;
  std::vector<std::string> m_args;
  std::string m_onDeck, m_raw, m_utf16;
  std::vector<std::string> m_paragraphs;
  const _qvPdfCmap* m_cmap = nullptr;
  TextState m_previous, m_current;
  int m_arrayDepth = 0;
  int m_textObjects = 0;
  int m_rectangles = 0;
  int m_markedContent = 0;
  std::string m_lastTag;
};

}  // namespace quorvan
