#include "pdf/pdf_appearance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "core/log_base.h"
#include "core/utf8.h"
#include "pki/x509/certificate.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/unicode_info.h"
#include "text/strings/unicode_case.h"

namespace quorvan {

namespace {

// Advance widths of the codes 32 to 126: the Helvetica-like table, in 36ths of the font size, and the
// narrow Myriad-like table, in 30ths.
constexpr uint8_t wideWidths[95] = {
    15, 12, 13, 21, 21, 33, 25, 8,  13, 13, 15, 23, 11, 13, 11, 16, 21, 21, 21, 21, 21, 21, 21, 21,
    21, 21, 11, 11, 22, 21, 22, 21, 38, 25, 25, 26, 26, 25, 23, 28, 26, 10, 18, 25, 20, 30, 26, 28,
    25, 28, 26, 25, 22, 26, 25, 35, 24, 24, 23, 11, 15, 11, 17, 21, 14, 20, 20, 18, 20, 20, 10, 20,
    20, 8,  8,  18, 8,  30, 20, 20, 20, 20, 12, 18, 10, 20, 18, 26, 18, 18, 18, 9,  10, 9,  21};
constexpr uint8_t narrowWidths[95] = {
    15, 7,  11, 15, 16, 24, 19, 6,  9,  9,  13, 18, 7,  10, 6,  11, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 7,  7,  18, 18, 18, 13, 23, 19, 17, 18, 21, 15, 15, 20, 20, 8,  12, 17, 15, 25, 20, 21,
    16, 21, 17, 15, 15, 20, 17, 26, 18, 17, 17, 9,  11, 9,  18, 16, 10, 15, 17, 14, 17, 15, 9,  17,
    17, 7,  8,  14, 7,  26, 17, 17, 17, 17, 10, 12, 10, 17, 15, 22, 14, 14, 13, 9,  9,  9,  18};

constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string format(const char* pattern, auto... values) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

const char* monthName(const QuorvanSysTime& t) {
  return monthNames[(t.month + 11) % 12];
}

QuorvanSysTime toGmt(const PdfSigningTime& time) {
  QuorvanSysTime local = time.local;
  local.isLocal = false;
  return QuorvanSysTime::fromUnixTime(local.toUnixTime64() - time.offsetSeconds);
}

std::string offsetText(int seconds, const char* between, const char* after) {
  const int minutes = std::abs(seconds) / 60;
  return format("%c%02d%s%02d%s", seconds < 0 ? '-' : '+', minutes / 60, between, minutes % 60, after);
}

std::string rfc822(const QuorvanSysTime& t, int offsetSeconds) {
  return format("%s, %02d %s %04d %02d:%02d:%02d ", dayNames[t.dayOfWeek() % 7], t.day, monthName(t), t.year,
                t.hour, t.minute, t.second) +
         (offsetSeconds == 0 ? std::string{"GMT"} : offsetText(offsetSeconds, "", ""));
}

std::string isoSeconds(const QuorvanSysTime& t) {
  return format("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string subjectPart(const Certificate& cert, std::string_view part) {
  LogNull quiet;
  return cert.getSubjectPart(part, quiet).value_or("");
}

struct Keyword {
  std::string_view word;
  std::string (*value)(const PdfSigningTime&, const Certificate&);
};

// In the order in which they are tried: "current_dt_local" before "current_dt", whose text it contains.
const Keyword keywords[] = {
    {"current_timestamp_gmt",
     [](const PdfSigningTime& t, const Certificate&) { return isoSeconds(toGmt(t)) + "Z"; }},
    {"current_dt_local", nullptr},
    {"current_dt",
     [](const PdfSigningTime& t, const Certificate&) {
       const QuorvanSysTime& l = t.local;
       return format("%04d.%02d.%02d %02d:%02d:%02d ", l.year, l.month, l.day, l.hour, l.minute, l.second) +
              offsetText(t.offsetSeconds, "'", "'");
     }},
    {"current_datetime",
     [](const PdfSigningTime& t, const Certificate&) {
       const QuorvanSysTime& l = t.local;
       return format("%s %d %d %02d:%02d:%02d", monthName(l), l.day, l.year, l.hour, l.minute, l.second);
     }},
    {"current_dateTime", nullptr},
    {"current_timestamp_local",
     [](const PdfSigningTime& t, const Certificate&) {
       return isoSeconds(t.local) + offsetText(t.offsetSeconds, ":", "");
     }},
    {"current_rfc822_dt_local",
     [](const PdfSigningTime& t, const Certificate&) { return rfc822(t.local, t.offsetSeconds); }},
    {"current_rfc822_dt_gmt",
     [](const PdfSigningTime& t, const Certificate&) { return rfc822(toGmt(t), 0); }},
    {"cert_san_rfc822name",
     [](const PdfSigningTime&, const Certificate& c) {
       std::string joined;
       for (const std::string_view name : c.getSubjectAltNames(GeneralName::Type::Email)) {
         if (!joined.empty()) joined += ',';
         joined += name;
       }
       return joined;
     }},
    {"cert_dn", [](const PdfSigningTime&, const Certificate& c) { return c.subject().toValuesString(); }},
    {"cert_cn", [](const PdfSigningTime&, const Certificate& c) { return subjectPart(c, "CN"); }},
    {"cert_org_id", [](const PdfSigningTime&, const Certificate& c) { return subjectPart(c, "2.5.4.97"); }},
    {"cert_email", [](const PdfSigningTime&, const Certificate& c) { return subjectPart(c, "E"); }},
    {"cert_organization", [](const PdfSigningTime&, const Certificate& c) { return subjectPart(c, "O"); }},
    {"cert_ou", [](const PdfSigningTime&, const Certificate& c) { return subjectPart(c, "OU"); }},
    {"cert_state", [](const PdfSigningTime&, const Certificate& c) { return subjectPart(c, "S"); }},
    {"cert_country", [](const PdfSigningTime&, const Certificate& c) { return subjectPart(c, "C"); }},
    {"cert_locality", [](const PdfSigningTime&, const Certificate& c) { return subjectPart(c, "L"); }},
    {"cert_serial_hex", [](const PdfSigningTime&, const Certificate& c) { return c.getSerialNumber(); }},
    {"cert_serial_dec", [](const PdfSigningTime&, const Certificate& c) { return c.getSerialDecimal(); }},
    {"cert_thumbprint", [](const PdfSigningTime&, const Certificate& c) { return c.getSha1ThumbprintHex(); }},
    {"cert_issuer_cn",
     [](const PdfSigningTime&, const Certificate& c) {
       LogNull quiet;
       return c.getIssuerPart("CN", quiet).value_or("");
     }},
};

void replaceAll(std::string& text, std::string_view word, std::string_view value) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
    text.replace(at, word.size(), value);
}

// Code pages whose high bytes are each followed by a blank in the text layer.
bool spacesHighBytes(uint32_t codePage) {
  return codePage == 1250 || codePage == 1251 || codePage == 1253 || codePage == 1255 || codePage == 1256;
}

}  // namespace

std::string pdfTwoDecimals(double value) {
  if (!std::isfinite(value)) return "0.00";
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e15) return (value < 0 ? "-" : "") + format("%.0f", std::trunc(magnitude)) + ".00";
  const auto whole = static_cast<int64_t>(magnitude);
  const auto cents = static_cast<int64_t>((magnitude - static_cast<double>(whole)) * 100.0);
  return format("%s%lld.%02lld", value < 0 ? "-" : "", static_cast<long long>(whole),
                static_cast<long long>(std::min<int64_t>(cents, 99)));
}

void _qvPdfN2::doTextSubstitutions(const PdfSigningTime& signingTime, const Certificate& certificate,
                                   LogBase& log) {
  LogContextExitor context{log, "doTextSubstitutions"};
  lines.clear();
  nonAscii = false;
  std::string allText;
  for (std::string line : textLines) {
    for (size_t i = 0; i < std::size(keywords); ++i) {
      const Keyword& keyword = keywords[i];
      if (line.find(keyword.word) == std::string::npos) continue;
      if (keyword.word == "current_dt_local") {
        replaceAll(line, keyword.word, keywords[i + 1].value(signingTime, certificate));
      } else if (keyword.word == "current_dateTime" || keyword.word == "current_datetime") {
        const std::string value = keywords[3].value(signingTime, certificate);
        replaceAll(line, "current_datetime", value);
        replaceAll(line, "current_dateTime", value);
      } else {
        replaceAll(line, keyword.word, keyword.value(signingTime, certificate));
      }
    }
    if (!nonAscii)
      nonAscii =
          std::any_of(line.begin(), line.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
    allText += line;
    lines.push_back(std::move(line));
  }
  chooseCodePage(allText, log);
}

void _qvPdfN2::chooseCodePage(std::string_view text, LogBase& log) {
  codePage = 0;
  if (nonAscii) {
    const UnicodeInfo info{text};
    static constexpr std::pair<Script, uint32_t> rules[] = {
        {Script::Turkish, 1254},  {Script::Vietnamese, 1258}, {Script::CentralEuropean, 1250},
        {Script::Cyrillic, 1251}, {Script::Greek, 1253},      {Script::Hebrew, 1255},
        {Script::Arabic, 1256},   {Script::Baltic, 1257},     {Script::Latin1, 1252}};
    for (const auto& [script, page] : rules) {
      if (info.getCount(script) == 0) continue;
      codePage = page;
      break;
    }
  }
  log.logDataLong("choosingPdfCodePage", codePage);
}

double _qvPdfN2::getLineWidth(size_t index) const {
  if (index >= lines.size()) return 0.0;
  const bool narrow = fontMetrics == 1;
  const uint8_t* table = narrow ? narrowWidths : wideWidths;
  double units = 0;
  for (const char16_t unit : utf8ToUtf16(removeAccents(lines[index])))
    units += unit >= 32 && unit <= 126 ? table[unit - 32] : (narrow ? 20 : 21);
  return units * fontSize / (narrow ? 30.0 : 36.0);
}

double _qvPdfN2::widestLine() const {
  double widest = 0.0;
  for (size_t i = 0; i < lines.size(); ++i) widest = std::max(widest, getLineWidth(i));
  return widest;
}

void _qvPdfN2::computeWidthForFont(double size, double areaHeight) {
  const double stored = fontSize;
  fontSize = std::max(size, 1.0);
  double w = widestLine();
  fontSize = stored;
  if (!hasImage) {
    textX = 0;
    textWidth = w - 2.0;
    width = w;
    return;
  }
  const bool centered = imagePlacement == 3;
  if (!centered) w += 5.0;
  imagePixelWidth = std::max<uint32_t>(imagePixelWidth, 10);
  imagePixelHeight = std::max<uint32_t>(imagePixelHeight, 10);
  const double ratio = std::clamp(static_cast<double>(imagePixelWidth) / imagePixelHeight, 0.1, 5.0);
  imageWidth = ratio * areaHeight;
  if (!centered) w += imageWidth;
  textX = 0;
  if (imagePlacement == 2) {
    textWidth = w - imageWidth - 5.0;
  } else if (centered) {
    textWidth = w - 2.0;
  } else {
    textX = imageWidth + 5.0;
    textWidth = w - (imageWidth + 5.0) - 2.0;
  }
  width = w;
}

bool _qvPdfN2::doN2Calcs(LogBase& log) {
  LogContextExitor context{log, "doN2Calcs"};
  const double n = static_cast<double>(lines.size());
  const auto heightFor = [n](double size) { return n * 1.2 * size + 0.25 * size; };
  if (autoWidth && autoHeight) {
    LogContextExitor inner{log, "autoWidthHeight"};
    fontSize = std::max(fontSize, 1.0);
    lineHeight = 1.2 * fontSize;
    height = n * lineHeight + 0.25 * fontSize;
    computeWidthForFont(fontSize, height);
    return true;
  }
  // Fit the text into the box: the largest font that the height allows, then smaller ones until it fits.
  const double boxWidth = width, boxHeight = height;
  const double f0 = boxHeight / (n * 1.2 + 0.25);
  computeWidthForFont(f0, boxHeight);
  if (boxWidth >= width) {
    fontSize = f0;
    lineHeight = 1.2 * f0;
    height = boxHeight;
    return true;
  }
  const double step1 = f0 / 20, step2 = f0 / 100;
  double current = f0, previous = f0;
  bool fitted = false;
  for (int i = 0; i < 20 && !fitted; ++i) {
    const double t = current - step1;
    computeWidthForFont(t, heightFor(t));
    if (boxWidth >= width) {
      fitted = true;
    } else {
      previous = current;
      current = t;
    }
  }
  if (!fitted) {
    fontSize = previous;
  } else {
    double last = previous;
    bool fine = false;
    for (int i = 0; i < 10 && !fine; ++i) {
      const double t = previous - step2;
      computeWidthForFont(t, heightFor(t));
      if (boxWidth >= width) {
        fontSize = t;
        fine = true;
      } else {
        last = previous;
        previous = t;
      }
    }
    if (!fine) fontSize = last;
  }
  lineHeight = 1.2 * fontSize;
  height = heightFor(fontSize);
  return true;
}

bool _qvPdfN2::generateImageOps(std::string& out, LogBase& log) {
  if (!hasImage) return true;
  LogContextExitor context{log, "generateImageOps"};
  const bool left = imagePlacement != 2 && imagePlacement != 3;
  double x = 0;
  if (imagePlacement == 2 && width > imageWidth) x = width - imageWidth;
  if (imagePlacement == 3 && width > imageWidth) x = (width - imageWidth) * 0.5;
  const std::string h2 = pdfTwoDecimals(height - 2.0);
  out += "q\n";
  out += (left ? std::string{"0"} : pdfTwoDecimals(x)) + " 0 " + pdfTwoDecimals(imageWidth) + " " +
         pdfTwoDecimals(height) + " re\n";
  out += "W* n\nq\n";
  const std::string offset = left ? "0" : pdfTwoDecimals(x);
  if (!imageName.empty()) {
    const std::string s = pdfTwoDecimals(imageBoxHeight > 0 ? (height - 2.0) / imageBoxHeight : 0);
    out += s + " 0 0 -" + s + " " + offset + " " + h2 + " cm\n";
  } else {
    const std::string sx = pdfTwoDecimals(static_cast<double>(imagePixelWidth) /
                                          std::max<uint32_t>(imagePixelHeight, 1) * (height - 2.0));
    if (left) log.logData("scale_x", sx);
    out += sx + " 0 0 " + h2 + " " + offset + " 0 cm\n";
  }
  if (imageOpacity < 100) out += "/GS0 gs\n";
  out += imageName.empty() ? std::string{"/Im0 Do\n"} : builtInImageOps(imageName);
  out += "Q\nQ\n";
  return true;
}

bool _qvPdfN2::generateN0Ops(std::string& out, bool withImage, LogBase& log) {
  LogContextExitor context{log, "generateN0Ops"};
  if (withImage && hasImage) return generateImageOps(out, log);
  out += "% DSBlank\n";
  return true;
}

bool _qvPdfN2::generateN2Ops(std::string& out, bool withImage, LogBase& log) {
  LogContextExitor context{log, "generateN2Ops"};
  const size_t begin = out.size();
  if (withImage && hasImage && !generateImageOps(out, log)) return false;
  if (lines.empty()) return true;
  if (hasImage)
    out += "q " + pdfTwoDecimals(textX) + " 0 " + pdfTwoDecimals(textWidth) + " " + pdfTwoDecimals(height) +
           " re W n BT\n";
  else
    out += "q 0 0 " + pdfTwoDecimals(width) + " " + pdfTwoDecimals(height) + " re W n BT\n";
  out += "/T1_0 " + pdfTwoDecimals(fontSize) + " Tf\n0 g\n";
  const uint32_t page = codePage == 0 ? 1252 : codePage;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 0)
      out += (hasImage ? pdfTwoDecimals(textX) : std::string{"0"}) + " " +
             pdfTwoDecimals(height - lineHeight) + " Td\n";
    else
      out += "0 " + pdfTwoDecimals(-lineHeight) + " Td\n";
    std::string bytes = lines[i];
    if (nonAscii) bytes = std::string{textToBytes(lines[i], static_cast<int>(page)).text()};
    out += '(';
    for (const char c : bytes) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '(': out += "\\("; break;
        case ')': out += "\\)"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += c;
          if (nonAscii && static_cast<uint8_t>(c) >= 0x80 && spacesHighBytes(page)) out += ' ';
      }
    }
    out += ") Tj\n";
  }
  out += "ET\nQ\n";
  if (log.isVerbose()) log.logData("n2_ops", std::string_view{out}.substr(begin));
  return true;
}

}  // namespace quorvan
