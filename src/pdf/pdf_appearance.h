#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/time/sys_time.h"

namespace quorvan {

class Certificate;
class LogBase;

// Two decimals, truncated toward zero: 17.399... is written 17.39, -0.5 is written -0.50.
std::string pdfTwoDecimals(double value);

// The signing time as the appearance text shows it: local time and its offset from UTC in seconds.
struct PdfSigningTime {
  QuorvanSysTime local;
  int offsetSeconds = 0;
};

// A built-in signature image: its name, the box it is drawn in and its nominal size in pixels.
struct PdfBuiltInImage {
  std::string_view name;
  double boxWidth;
  double boxHeight;
  uint32_t pixelWidth;
  uint32_t pixelHeight;
};

// The built-in image of that name, ignoring case; null for any other name.
const PdfBuiltInImage* findBuiltInImage(std::string_view name);

// The drawing of a built-in image in its box, y pointing down: colour, paths and fill, ending in a line end.
std::string builtInImageOps(std::string_view name);

// The layout of a visible signature: the text lines with their keywords expanded, the code page for text
// beyond ASCII, the font size and the sizes of the text and image areas, and the operators of the
// background (/n0) and text (/n2) layers.
class _qvPdfN2 {
public:
  virtual ~_qvPdfN2() = default;

  bool autoWidth = true;
  bool autoHeight = true;
  double fontSize = 12.0;
  uint32_t fontMetrics = 0;  // 1 for the narrow widths of a Myriad font.
  bool hasImage = false;
  std::string imageName;  // Of a built-in image; empty for a JPEG.
  double imageBoxWidth = 0, imageBoxHeight = 0;
  uint32_t imagePlacement = 0;  // 1 left, 2 right, 3 center; anything else is left.
  uint32_t imageOpacity = 100;
  uint32_t imagePixelWidth = 0, imagePixelHeight = 0;
  std::vector<std::string> textLines;
  std::vector<std::string> lines;
  bool nonAscii = false;
  uint32_t codePage = 0;
  double width = 0, height = 0;
  double lineHeight = 0;
  double imageWidth = 0;
  double textX = 0;
  double textWidth = 0;

  void doTextSubstitutions(const PdfSigningTime& signingTime, const Certificate& certificate, LogBase& log);
  bool doN2Calcs(LogBase& log);
  bool generateN0Ops(std::string& out, bool withImage, LogBase& log);
  bool generateN2Ops(std::string& out, bool withImage, LogBase& log);
  bool generateImageOps(std::string& out, LogBase& log);
  double getLineWidth(size_t index) const;

private:
  double widestLine() const;
  void computeWidthForFont(double size, double areaHeight);
  void chooseCodePage(std::string_view text, LogBase& log);
};

}  // namespace quorvan
