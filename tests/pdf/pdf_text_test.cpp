// Page text: ToUnicode CMaps, the content-stream reader, and whole pages against pdftotext.
#include "basics/cls_string_array.h"
#include "core/log_base.h"
#include "pdf/cls_pdf.h"
#include "pdf/pdf_cmap.h"
#include "pdf/pdf_content_text.h"
#include "runtime/log/logger.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// Wraps the given sections in the frame that a CMap needs. The code space is one byte wide, so a
// section with two-byte codes shows that the width can come from the section itself.
std::string cmapText(std::string_view sections) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange\n<00> <FF>\n"
         "endcodespacerange\n" +
         std::string{sections} + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// Gives the UTF-16 output as hex, high byte first, so that "A" reads as 0041.
std::string converted(const _qvPdfCmap& cmap, std::string_view codes) {
  LogNull log;
  std::string out;
  EXPECT_TRUE(cmap.convertRawToUtf16(asBytes(codes), out, log));
  return toHex(asBytes(out));
}

TEST(PdfCmap, CharsRangesAndArrays) {
  // The second input needs an explicit length because it contains zero bytes; its codes 0020 and
  // 0022 map to 0041 and 0041 + 2 = 0043. In the third, only the last byte of the target counts
  // up: code 11 gives 0000, not 0100, because there is no carry. The last target is a surrogate
  // pair and has to come out as both of its units.
  const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> cases[] = {
      {"1 beginbfchar\n<01> <0041>\nendbfchar", {"\x01\x01", "00410041"}},
      {"1 beginbfrange\n<0020> <0022> <0041>\nendbfrange", {std::string_view{"\0\x20\0\x22", 4}, "00410043"}},
      {"1 beginbfrange\n<10> <11> <00FF>\nendbfrange", {"\x10\x11", "00ff0000"}},
      {"1 beginbfrange\n<10> <12> [<0061> <0062>]\nendbfrange", {"\x10\x11", "00610062"}},
      {"1 beginbfchar\n<02> <00 41>\nendbfchar", {"\x02", "0041"}},
      {"1 beginbfchar\n<03> <D83DDE00>\nendbfchar", {"\x03", "d83dde00"}},
  };
  for (const auto& [sections, io] : cases) {
    LogNull log;
    _qvPdfCmap cmap;
    ASSERT_TRUE(cmap.loadPdfCmap(cmapText(sections), log)) << sections;
    EXPECT_EQ(converted(cmap, io.first), io.second) << sections;
  }
  // A range of three codes with an array of two leaves the third unmapped.
  LogNull log;
  _qvPdfCmap cmap;
  ASSERT_TRUE(cmap.loadPdfCmap(cmapText("1 beginbfrange\n<10> <12> [<0061> <0062>]\nendbfrange"), log));
  std::string out;
  // One code without a mapping fails the whole conversion; it is not skipped or replaced.
  EXPECT_FALSE(cmap.convertRawToUtf16(asBytes(std::string_view{"\x12"}), out, log));
}

TEST(PdfCmap, DamageFailsWithItsCode) {
  // The texts are held as std::string because cmapText returns a temporary, which a string_view
  // would outlive. The cases are, in order: no code space, a CID range, an odd number of hex
  // digits, a missing endbfchar, a range that runs backwards, and an array that is never closed.
  const std::pair<std::string, std::string_view> cases[] = {
      {"no code space at all", "1000"},
      {cmapText("1 begincidrange\n<00> <FF> 1\nendcidrange"), "1004"},
      {cmapText("1 beginbfchar\n<01> <004>\nendbfchar"), "1013"},
      {cmapText("1 beginbfchar\n<01> <0041>\n"), "1015"},
      {cmapText("1 beginbfrange\n<12> <10> <0041>\nendbfrange"), "2209"},
      {cmapText("1 beginbfrange\n<10> <12> [<0061>\nendbfrange"), "3033"},
  };
  for (const auto& [text, code] : cases) {
    // A real logger is used because the error code is read back from its text.
    _qvLogger log;
    _qvPdfCmap cmap;
    EXPECT_FALSE(cmap.loadPdfCmap(text, log));
    const std::string logged = log.getErrorText();
    EXPECT_NE(logged.find(std::string{"cmapParseError: "} + std::string{code}), std::string::npos) << logged;
  }
}

// Runs the reader with one WinAnsi map for whatever font name the content uses, or with no map at
// all. The paragraphs are returned even when the reader fails, and result, if given, tells whether
// it did.
std::vector<std::string> paragraphsOf(std::string_view content, bool withCmap = true,
                                      bool* result = nullptr) {
  LogNull log;
  _qvPdfCmap ascii;
  EXPECT_TRUE(ascii.setEncodingCodePage("/WinAnsiEncoding", log));
  PdfContentStream reader;
  const bool ok = reader.loadContentStream(
      asBytes(content), [&](std::string_view, LogBase&) { return withCmap ? &ascii : nullptr; }, log);
  if (result) *result = ok;
  return reader.paragraphs();
}

TEST(PdfContentText, LinesParagraphsAndSpaces) {
  using Lines = std::vector<std::string>;
  // The distance decides the break: at 12 points, a step down of 14 starts a new line and one of
  // 30 a new paragraph. Numbers in a TJ array are thousandths of the font size and move right when
  // negative, so -250 opens a gap of 3 units and gives a space, while -100 opens 1.2 and gives
  // none. Empty content gives no paragraph rather than an empty one.
  const std::pair<std::string_view, Lines> cases[] = {
      {"BT /F1 12 Tf 72 700 Td (Hello) Tj 0 -14 Td (World) Tj ET", {"Hello\nWorld"}},
      {"BT /F1 12 Tf 72 700 Td (Hello) Tj 0 -30 Td (World) Tj ET", {"Hello", "World"}},
      {"BT /F1 12 Tf [(Hel) -250 (lo)] TJ ET", {"Hel lo"}},
      {"BT /F1 12 Tf [(Hel) -100 (lo)] TJ ET", {"Hello"}},
      {"BT /F1 12 Tf (a\\(b\\)c) Tj ET", {"a(b)c"}},
      {"BT /F1 12 Tf (a(b)c) Tj ET", {"a(b)c"}},
      {"BT /F1 12 Tf (\\101\\102C) Tj ET", {"ABC"}},
      {"BT /F1 12 Tf 1 0 0 1 72 700 Tm (One) Tj 1 0 0 1 120 700 Tm (Two) Tj ET", {"One Two"}},
      {"q 1 0 0 1 0 0 cm 0 0 10 10 re f Q BT /F1 9 Tf 14 TL (Up) Tj T* (Down) Tj ET", {"Up\nDown"}},
      {"", {}},
  };
  for (const auto& [content, expected] : cases) EXPECT_EQ(paragraphsOf(content), expected) << content;
}

// Each content shows "Kept" and then meets something the reader refuses: marked content, an inline
// image, an end without its beginning, a comment or an open string. In the first case the (x) that
// follows must not appear either.
TEST(PdfContentText, StopsAtWhatItDoesNotKnowAndKeepsWhatItFound) {
  const std::string_view cases[] = {
      "BT /F1 12 Tf (Kept) Tj ET /P <</MCID 0>> BDC (x) Tj EMC",
      "BT /F1 12 Tf (Kept) Tj ET BI /W 1 ID x EI",
      "BT /F1 12 Tf (Kept) Tj ET EMC",
      "BT /F1 12 Tf (Kept) Tj ET ET",
      "BT /F1 12 Tf (Kept) Tj ET % a comment",
      "BT /F1 12 Tf (Kept) Tj ET (never closed",
  };
  for (const std::string_view content : cases) {
    // Starts as true, so that a false below can only come from the reader.
    bool ok = true;
    EXPECT_EQ(paragraphsOf(content, true, &ok), std::vector<std::string>{"Kept"}) << content;
    EXPECT_FALSE(ok) << content;
  }
  // Without a CMap for the font, nothing is shown and the run stops.
  bool ok = true;
  EXPECT_TRUE(paragraphsOf("BT /F1 12 Tf (Lost) Tj ET", false, &ok).empty());
  EXPECT_FALSE(ok);
}

TEST(PdfContentText, PagesReadAsPdftotextReadsThem) {
  const TempFolder folder;
  // Page 1: a simple font; page 2: a font with codes 1 to 5 and a ToUnicode CMap, in two content streams.
  const std::string cmap = cmapText("1 beginbfrange\n<01> <05> <0048>\nendbfrange");
  const std::string content1 = "BT /F1 12 Tf 72 700 Td (Plain text) Tj 0 -14 Td (on two lines) Tj ET";
  // This stream ends inside its text object, and the ET is in the next one. The page reads
  // correctly only if font and position carry over from one stream to the other.
  const std::string content2a = "BT /F1 12 Tf 72 700 Td <0102030405> Tj";
  const std::string content2b = "0 -40 Td <0504> Tj ET";
  // /Length counts the data alone, without the line end before endstream.
  const auto stream = [](const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  // An object's number is its position here plus one, and the references rely on that order. Page
  // 1 has no resources of its own and inherits /F1 as object 8 from the page tree; page 2
  // overrides the same name with object 9.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /Resources << /Font << /F1 8 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      stream(content1),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [6 0 R 7 0 R] /Resources << /Font << "
      "/F1 9 0 R >> >> >>",
      stream(content2a),
      stream(content2b),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 1 /LastChar 5 /Widths [600 600 600 600 "
      "600] "
      "/Encoding << /Differences [1 /H /I /J /K /L] >> /ToUnicode 10 0 R >>",
      stream(cmap),
  };
  std::string text = "%PDF-1.7\n";
  std::string table = "xref\n0 11\n0000000000 65535 f \n";
  for (size_t i = 0; i < std::size(objects); ++i) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", text.size());
    table += entry;
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t start = text.size();
  const std::string path =
      folder.write("text.pdf", text + table + "trailer\n<< /Root 1 0 R /Size 11 >>\nstartxref\n" +
                                   std::to_string(start) + "\n%%EOF\n");
  auto pdf = makeRef<ClsPdf>();
  ASSERT_TRUE(pdf->LoadFile(XString{path}));
  // Pages count from 1. The second page gives two paragraphs because its last line lies 40 units
  // lower at 12 points.
  const std::pair<int, std::vector<std::string>> pages[] = {{1, {"Plain text\non two lines"}},
                                                            {2, {"HIJKL", "LK"}}};
  for (const auto& [number, expected] : pages) {
    auto paragraphs = makeRef<ClsStringArray>();
    ASSERT_TRUE(pdf->ExtractPageTextSa(number, *paragraphs)) << pdf->get_LastErrorText().getUtf8();
    std::vector<std::string> got;
    // Copies each paragraph into a string of its own for the comparison.
    for (std::string_view paragraph : paragraphs->strings()) got.emplace_back(paragraph);
    EXPECT_EQ(got, expected);
    // pdftotext reads the same words from the page.
    std::string theirs = runPeer("pdftotext -f " + std::to_string(number) + " -l " + std::to_string(number) +
                                 " " + path + " -");
    for (const std::string& paragraph : expected) {
      // Only the first line of a paragraph is looked up, so the line breaks of pdftotext need not
      // agree. A paragraph without a line end is taken whole.
      std::string line = paragraph.substr(0, paragraph.find('\n'));
      EXPECT_NE(theirs.find(line), std::string::npos) << line << " in " << theirs;
    }
  }
  auto none = makeRef<ClsStringArray>();
  // The document has two pages, so 3 is past the end and 0 comes before the first.
  EXPECT_FALSE(pdf->ExtractPageTextSa(3, *none));
  EXPECT_FALSE(pdf->ExtractPageTextSa(0, *none));
}

}  // namespace
}  // namespace quorvan::test
