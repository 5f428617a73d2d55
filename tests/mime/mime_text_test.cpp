#include "mime/mime_text.h"

#include "mime/content_type.h"
#include "support/test_support.h"
#include "text/convert/charset.h"
#include "text/convert/code_page.h"

namespace quorvan {
namespace {

// A message of ASCII alone goes as it is unless its label names UTF-16 or UTF-32, however the label is
// spelt: the same labels as the loader's parameter reader takes.
TEST(MimeFromText, AsciiIsRewrittenExactlyUnderWideLabels) {
  const std::string_view labels[] = {
      "charset=utf-8",
      "charset=iso-8859-1",
      R"(charset="us-ascii")",
      "charset*=''windows-1252",
      "charset=utf-7",
      "charset=utf-16",
      "charset=UTF-32BE",
      "charset=ucs-2",
      "charset=unicodeFFFE",
      R"(charset="utf-16le")",
      "charset*=''utf-16",
      "charset*=utf-8''utf%2D16",
      // The name in RFC 2231 pieces, in pieces given out of order, or with quotes that the name reader drops.
      "charset*0=utf-1; charset*1=6",
      "charset*1=6; charset*0=utf-1",
      R"(charset="utf-1'6")",
      "charset=bom-utf-32",
      "charset=utf-1\r\n 6",
  };
  test::TestLog log;
  for (const std::string_view label : labels) {
    _qvContentType type;
    _qvCharset charset;
    type.parse(std::string{"text/plain; "} + std::string{label}, charset, log);
    const bool wide = codepage::isWide(charset.getCodePage());
    for (const bool multipart : {false, true}) {
      const std::string part = "Content-Type: text/plain; " + std::string{label} + "\r\n\r\nplain ascii\r\n";
      const std::string mime =
          "From: a@example.com\r\nMIME-Version: 1.0\r\n" +
          (multipart ? "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + part + "--b--\r\n"
                     : part);
      const std::optional<std::string> out = mimeFromText(mime, 0, log);
      ASSERT_TRUE(out.has_value()) << label;
      EXPECT_EQ(*out != mime, wide) << label << (multipart ? " in a multipart" : "");
      if (wide) {
        EXPECT_NE(out->find("Content-Transfer-Encoding: base64"), std::string::npos) << label;
      }
    }
  }
}

}  // namespace
}  // namespace quorvan
