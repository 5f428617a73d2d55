// The passwords of the standard security handler, on files that qpdf encrypts. The class has no JavaScript
// property for them, so they are tried here on the document.
#include "core/log_base.h"
#include "files/fs/file_sys.h"
#include "pdf/pdf_document.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// A small PDF with a cross-reference table and a string to hide.
std::string plainPdf() {
  const std::string_view objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", "<< /Title (A secret title) >>"};
  std::string text = "%PDF-1.7\n";
  std::string table = "xref\n0 5\n0000000000 65535 f \n";
  for (size_t i = 0; i < std::size(objects); ++i) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", text.size());
    table += entry;
    text += std::to_string(i + 1) + " 0 obj\n" + std::string{objects[i]} + "\nendobj\n";
  }
  const size_t start = text.size();
  return text + table + "trailer\n<< /Root 1 0 R /Info 4 0 R /Size 5 >>\nstartxref\n" +
         std::to_string(start) + "\n%%EOF\n";
}

// The /Title of the document as it reads after loading with these passwords.
std::string titleWith(const std::string& path, std::string_view user, std::string_view owner) {
  LogNull log;
  PdfDocument pdf;
  EXPECT_TRUE(pdf.load(FileSys::readEntireFile(path, log).value(), user, owner, log));
  for (const uint32_t number : pdf.inUseNumbers()) {
    const auto object = pdf.fetch(number, log);
    if (const PdfObject* title = object ? object->value.get("/Title") : nullptr) return title->text;
  }
  return {};
}

TEST(PdfPasswords, TheOwnerPasswordOpensEveryRevision) {
  const TempFolder folder;
  const std::string plain = folder.write("plain.pdf", plainPdf());
  const std::string_view forms[] = {"--allow-weak-crypto --encrypt secret owner-pw 40 --",
                                    "--allow-weak-crypto --encrypt secret owner-pw 128 --use-aes=n --",
                                    "--encrypt secret owner-pw 128 --use-aes=y --",
                                    "--encrypt secret owner-pw 256 --"};
  for (const std::string_view form : forms) {
    const std::string locked = folder / "locked.pdf";
    runPeer("qpdf " + plain + " " + std::string{form} + " " + locked);
    EXPECT_EQ(titleWith(locked, "", "owner-pw"), "A secret title") << form;
    EXPECT_EQ(titleWith(locked, "secret", ""), "A secret title") << form;
    EXPECT_NE(titleWith(locked, "", "not-the-owner"), "A secret title") << form;
    EXPECT_NE(titleWith(locked, "", ""), "A secret title") << form;
  }
}

}  // namespace
}  // namespace quorvan::test
