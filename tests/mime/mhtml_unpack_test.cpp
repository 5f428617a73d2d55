/*
 * Unpacks small web archives into a temporary folder, then checks the files on disk and the text
 * of the page. The first test has Python compose its archive and expects links rewritten to the
 * saved parts. The second feeds a hand-written multipart with rewriting off, where a part is saved
 * at the path its Content-Location gives. Each test sets the options of its own MhtmlUnpack before
 * its one call of unpackMime.
 */
#include "mime/mhtml_unpack.h"

#include <filesystem>

#include "core/string_ops.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

// A web archive as Python's email writes one: an HTML page with parts referred to by Content-ID and by
// Content-Location, two of them under one name, one that names a path outside, and one named like the page.
constexpr std::string_view kComposer = R"(
import sys
from email.message import EmailMessage, MIMEPart
page = EmailMessage()
page['Subject'] = 'archive'
page.set_content('<html><head><meta charset="utf-8"></head><body>Grüße <img src = "cid:a@x">'
                 '<img src="http://example.org/site/img/b.png"><img src="img/b.png">'
                 '<img src="cid:c@x"><img src="cid:d@x"><img src="cid:e@x"> cid:a@xyz</body></html>',
                 subtype='html', cte='quoted-printable')
page.replace_header('Content-Type', 'text/html; charset="utf-8"')
page['Content-Location'] = 'http://example.org/site/index.html'
page.make_related()
for cid, name, data in [('<a@x>', 'image.gif', b'GIF-A'), (None, None, b'PNG-B'), ('<c@x>', 'image.gif', b'GIF-C'),
                        ('<d@x>', '../../evil.gif', b'EVIL'), ('<e@x>', 'page.html', b'NOT THE PAGE')]:
    part = MIMEPart()
    part.set_content(data, maintype='image', subtype='gif', filename=name, cid=cid)
    if name is None:
        del part['Content-Disposition']
        part['Content-Location'] = 'http://example.org/site/img/b.png'
    page.attach(part)
sys.stdout.buffer.write(page.as_bytes())
)";

TEST(MhtmlUnpack, WritesEveryPartInsideUnderANameOfItsOwn) {
  test::TempFolder folder;
  std::string mime = test::runPeer("python3 -X utf8 " + folder.write("compose.py", kComposer));
  test::TestLog log;
  MhtmlUnpack unpack;
  // The parts folder lies inside this one: images land in out/parts, the page in out.
  unpack.m_unpackDirectory = folder / "out";
  unpack.m_partsDirectory = "parts";
  unpack.m_partsUrlPath = "parts";
  unpack.m_htmlFilename = "page.html";
  std::string html;
  ASSERT_TRUE(unpack.unpackMime(mime, &html, log)) << log.text();

  EXPECT_EQ(folder.read("out/parts/image.gif"), "GIF-A");
  EXPECT_EQ(folder.read("out/parts/image_1.gif"), "GIF-C");
  // This part has no file name, so the last segment of its Content-Location names it.
  EXPECT_EQ(folder.read("out/parts/b.png"), "PNG-B");
  EXPECT_EQ(folder.read("out/parts/evil.gif"), "EVIL");
  // A part called page.html cannot overwrite the page, because the two are in different folders.
  EXPECT_EQ(folder.read("out/parts/page.html"), "NOT THE PAGE");
  // Followed from out/parts, ../../evil.gif would lead to this very path.
  EXPECT_FALSE(std::filesystem::exists(folder / "evil.gif"));
  EXPECT_EQ(folder.read("out/page.html"), html);

  // The absolute and the relative link to b.png meet in one file, since img/b.png resolves against
  // the page's own Content-Location. The link cid:a@xyz must stay, although it begins with the
  // known cid:a@x.
  for (const std::string_view link :
       {R"(src = "parts/image.gif")", R"(src="parts/b.png"><img src="parts/b.png")",
        R"(src="parts/image_1.gif")", R"(src="parts/evil.gif")", "cid:a@xyz", "Grüße"}) {
    EXPECT_TRUE(containsSubstring(html, link)) << link << "\n" << html;
  }
}

TEST(MhtmlUnpack, KeepsTheDirectModeInsideTheFolder) {
  std::string mime =
      "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: "
      "text/html\r\n\r\n<p>page</p>\r\n"
      "--b\r\nContent-Type: image/gif\r\nContent-Location: img/a.gif?x=1\r\n\r\nA\r\n"
      "--b\r\nContent-Type: image/gif\r\nContent-Location: ../../outside.gif\r\n\r\nB\r\n"
      "--b\r\nContent-Type: image/gif\r\nContent-Location: http://x.org/c.gif\r\n\r\nC\r\n--b--\r\n";
  test::TempFolder folder;
  test::TestLog log;
  MhtmlUnpack unpack;
  unpack.m_unpackDirectory = folder / "out";
  unpack.m_rewriteLinks = false;
  unpack.m_htmlFilename = "page.html";
  // The absolute URL of the last part makes the call fail, but a failure does not undo the
  // writing: a.gif, without its query ?x=1, and the page are there.
  EXPECT_FALSE(unpack.unpackMime(mime, nullptr, log));
  EXPECT_TRUE(log.says("Cannot unpack in this mode when Content-Location contains URLs."));
  EXPECT_EQ(folder.read("out/img/a.gif"), "A");
  EXPECT_FALSE(std::filesystem::exists(folder / "outside.gif"));
  EXPECT_EQ(folder.read("out/page.html"), "<p>page</p>");
}

}  // namespace
}  // namespace quorvan
