#include "mime/content_type.h"

#include "support/test_support.h"
#include "text/convert/charset.h"

namespace quorvan {
namespace {

TEST(ContentType, WritesWhatItRead) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Text/Plain", "text/plain; charset=us-ascii; format=flowed"},
      {"text/plain; format=fixed", R"(text/plain; charset=us-ascii; format="fixed")"},
      {R"(text/html charset="UTF-8")", "text/html; charset=utf-8"},
      {R"(application/pdf; charset=utf-8; name="a;b=\"c\"")", R"(application/pdf; name="a;b=\"c\"")"},
      {"image/png; name*0*=utf-8''%E2%82%AC; name*1*=.png", R"(image/png; name="€.png")"},
      // RFC 2231: any parameter, pieces in their order, literal pieces taken as they stand, and the extended
      // form before the plain one.
      {"multipart/mixed; boundary*=us-ascii''XYZ", R"(multipart/mixed; boundary="XYZ")"},
      {"text/plain; charset*=''ISO-8859-1; format=fixed",
       R"(text/plain; charset=iso-8859-1; format="fixed")"},
      {"a/b; TITLE*2=\"isn't it!\"; title*1*=%2A%2A%2Afun%2A%2A%2A; title*0*=us-ascii'en'This%20is%20",
       R"(a/b; TITLE="This is ***fun***isn't it!")"},
      {"a/b; x=plain; x*=iso-8859-1''caf%E9; y*0=5%25; y*1*=%25; y*1=z; z*x=1",
       R"(a/b; x="café"; y="5%25%"; z*x="1")"},
      {R"(multipart/signed; micalg="SHA1,MD5"; Boundary=Ab; report-type=x)",
       R"(multipart/signed; boundary="Ab"; micalg="sha1,md5")"},
      {R"(a/b; x="1"; y=<[[0]]>)", R"(a/b; x="1"; y="<[[0]]>")"},
  };
  test::TestLog log;
  for (const auto& [value, expected] : cases) {
    _qvContentType type;
    _qvCharset charset;
    type.parse(value, charset, log);
    EXPECT_EQ(type.write(charset, {.defaultToUsAscii = true, .restrictCharset = true}), expected);
  }
}

}  // namespace
}  // namespace quorvan
