// The members of Pdf without a JavaScript face: objects by number, stream data, and the rewritten file,
// which qpdf must accept.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_object.h"
#include "pdf/cls_pdf.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// Catalog 1, pages 2, page 3 with content 4, an array 5; written with a table.
std::string samplePdf() {
  const std::string_view objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      "<< /Length 20 >>\nstream\nBT (Hello) Tj ET 0 0\nendstream", "[1 (two) /Three 4 0 R]"};
  std::string text = "%PDF-1.7\n";
  std::string table = "xref\n0 6\n0000000000 65535 f \n";
  // The offset is taken before the object is appended, so it points at the object's first byte.
  // Object 1 follows the 9-byte header and gets 0000000009. Each entry must be exactly 20 bytes
  // long, which is why a space stands before the line end; the buffer of 24 also holds the
  // terminator.
  for (size_t i = 0; i < std::size(objects); ++i) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", text.size());
    table += entry;
    text += std::to_string(i + 1) + " 0 obj\n" + std::string{objects[i]} + "\nendobj\n";
  }
  // The table is appended directly after the objects, so the length of the text so far is the
  // offset that startxref must name.
  const size_t start = text.size();
  return text + table + "trailer\n<< /Root 1 0 R /Size 6 >>\nstartxref\n" + std::to_string(start) +
         "\n%%EOF\n";
}

TEST(PdfObjects, ObjectsKindsAndStreamData) {
  const TempFolder folder;
  const std::string path = folder.write("sample.pdf", samplePdf());
  {
    const std::string& file = path;
    auto pdf = makeRef<ClsPdf>();
    ASSERT_TRUE(pdf->LoadFile(XString{file}));
    auto json = makeRef<ClsJsonObject>();
    ASSERT_TRUE(pdf->GetObjectJson(3, 0, *json));
    EXPECT_EQ(json->sbOfPathUtf8("/Type").value_or(""), "/Page");
    ASSERT_TRUE(pdf->GetObjectJson(5, 0, *json));
    // The reference 4 0 R is three tokens in the file but counts as one element, next to the
    // number, the string and the name.
    EXPECT_EQ(json->sizeOfArray("pdfArray"), 4);
    EXPECT_EQ(pdf->GetObjectType(5, 0).value_or(XString{}).getUtf8(), "array");
    EXPECT_EQ(pdf->GetObjectType(4, 0).value_or(XString{}).getUtf8(), "stream");
    // The generation has to match as well as the number: object 4 exists only as generation 0.
    // Number 99 is outside the table.
    EXPECT_FALSE(pdf->GetObjectType(4, 1));
    EXPECT_FALSE(pdf->GetObjectType(99, 0));
    auto data = makeRef<ClsBinData>();
    ASSERT_TRUE(pdf->GetStreamData(4, 0, *data));
    EXPECT_EQ(std::string{data->data().text()}, "BT (Hello) Tj ET 0 0");
    // Object 3 is a plain dictionary. The failed call must also leave the output empty, although
    // the call before it filled the same object.
    EXPECT_FALSE(pdf->GetStreamData(3, 0, *data));
    EXPECT_TRUE(data->data().empty());
  }
}

TEST(PdfObjects, TheOptimizedRewritePassesQpdf) {
  const TempFolder folder;
  const std::string source = folder.write("sample.pdf", samplePdf());
  // Each input form is paired with the options for the rewrite. The encrypted forms have an empty
  // user password, so LoadFile needs none. Both kinds of cross-reference output are tried with a
  // plain and with an encrypted input.
  const std::pair<std::string_view, std::string_view> forms[] = {
      {"--object-streams=generate", ""},
      {"--linearize", "WriteStandardXref"},
      {"--object-streams=generate --encrypt '' owner 256 --", ""},
      {"--object-streams=generate --encrypt '' owner 128 --use-aes=y --", "WriteStandardXref"},
  };
  for (const auto& [form, options] : forms) {
    const std::string input = folder / "input.pdf";
    runPeer("qpdf " + std::string{form} + " " + source + " " + input);
    auto pdf = makeRef<ClsPdf>();
    pdf->put_UncommonOptions(XString{options});
    ASSERT_TRUE(pdf->LoadFile(XString{input})) << form;
    const std::string output = folder / "optimized.pdf";
    ASSERT_TRUE(pdf->WriteOptimized(XString{output})) << pdf->get_LastErrorText().getUtf8();
    // qpdf answers 3 for warnings, which runPeer counts as a failure.
    EXPECT_NE(runPeer("qpdf --check " + output).find("No syntax or stream encoding errors"),
              std::string::npos);
    EXPECT_EQ(runPeer("qpdf --show-npages " + output), "1\n");
    const std::string written = readFile(output);
    // The rewrite must unpack object streams even where the input has them. A classic table may
    // appear only when WriteStandardXref asks for it, so the second check fails both for a missing
    // table and for an unwanted one.
    EXPECT_EQ(written.find("/ObjStm"), std::string::npos) << form;
    EXPECT_EQ(written.find("\nxref\n") != std::string::npos, !options.empty()) << form;
    auto bytes = makeRef<ClsBinData>();
    // Writing to memory must give as many bytes as writing to the file; the contents are not
    // compared.
    ASSERT_TRUE(pdf->WriteOptimizedBd(*bytes));
    EXPECT_EQ(bytes->data().size(), written.size());
  }
}

// The sample with an update that changes object 5 and adds object 6, which nothing refers to.
std::string updatedPdf() {
  std::string text = samplePdf();
  // Skips the 10 characters of "startxref\n"; stoul then stops at the line end after the number.
  // The last match is the one that counts in a PDF.
  const size_t previous = std::stoul(text.substr(text.rfind("startxref\n") + 10));
  const size_t five = text.size();
  text += "5 0 obj\n[9 9]\nendobj\n";
  const size_t six = text.size();
  text += "6 0 obj\n(orphan)\nendobj\n";
  const size_t start = text.size();
  // The update lists only what it replaces or adds: the free entry 0, then two entries from number
  // 5. The offsets count from the start of the whole file, since the old text stays in front.
  // /Prev leads a reader back to the sample's table for objects 1 to 4.
  char rows[128];
  std::snprintf(rows, sizeof rows, "xref\n0 1\n0000000000 65535 f \n5 2\n%010zu 00000 n \n%010zu 00000 n \n",
                five, six);
  return text + rows + "trailer\n<< /Root 1 0 R /Size 7 /Prev " + std::to_string(previous) +
         " >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
}

TEST(PdfObjects, ReportsAndTheDocumentAsJson) {
  const TempFolder folder;
  const std::string path = folder.write("updated.pdf", updatedPdf());
  auto pdf = makeRef<ClsPdf>();
  ASSERT_TRUE(pdf->LoadFile(XString{path}));
  // A failed call reads as "?", which keeps it apart from a report that is merely empty. The
  // lambda refers to pdf, so it also reports on the file loaded later in this test.
  const auto info = [&](std::string_view name) {
    return pdf->GetPdfInfo(XString{name}).value_or(XString{"?"}).getUtf8();
  };
  EXPECT_EQ(info("crossreferencetype"), "standard");
  const std::string sections = info("CrossReferenceSections");
  EXPECT_NE(sections.find("2 objects, first object number = 5\n5, (n), offset = "), std::string::npos)
      << sections;
  EXPECT_NE(sections.find("6, (n), offset = "), std::string::npos);
  EXPECT_NE(info("AllObjectsInfo").find("\nstream data:\nBT (Hello) Tj ET 0 0\n"), std::string::npos);
  EXPECT_EQ(info("/Page"), "\n");
  EXPECT_EQ(info("/Nothing"), "");
  // Object 5 of the update and its older copy are both unreachable, and so is 6.
  EXPECT_EQ(
      info("FindUnusedObjects"),
      "5.0, type=array, szEstimate=1\n\n6.0, type=string, szEstimate=1\n\n5.0, type=array, szEstimate=1\n\n");
  EXPECT_EQ(info("SomethingElse"), "");

  auto builder = makeRef<ClsStringBuilder>();
  ASSERT_TRUE(pdf->ToJsonSb(*builder));
  auto json = makeRef<ClsJsonObject>();
  LogNull log;
  ASSERT_TRUE(json->loadJson(builder->text().getUtf8(), log)) << builder->text().getUtf8();
  EXPECT_EQ(json->sbOfPathUtf8("pdfVersion").value_or(""), "1.7");
  // One entry for each run of numbers in the tables: 0 to 5 in the sample, then 0 and 5 to 6 in
  // the update. There are only two trailers because the update's two runs share one.
  EXPECT_EQ(json->sizeOfArray("crossRef"), 3);
  EXPECT_EQ(json->sizeOfArray("trailers"), 2);
  // The key of an object is its number and generation with a space between them.
  EXPECT_EQ(json->sbOfPathUtf8("objects.6 0").value_or(""), "orphan");

  const std::string streams = folder / "streams.pdf";
  runPeer("qpdf --object-streams=generate " + path + " " + streams);
  ASSERT_TRUE(pdf->LoadFile(XString{streams}));
  EXPECT_EQ(info("CrossReferenceType"), "stream");
  // An entry marked (c) lies inside an object stream, so the report names that stream instead of a
  // file offset.
  EXPECT_NE(info("CrossReferenceSections").find(", (c), objStm= "), std::string::npos);
}

}  // namespace
}  // namespace quorvan::test
