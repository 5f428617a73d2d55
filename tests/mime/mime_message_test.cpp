/*
 * Loads mail into trees of MimeMessage2, or builds such trees through setters, and checks what
 * they hold and what they write. Python's email package, munpack and openssl serve as independent
 * judges: a message goes from the tree through getMimeTextSb into a file, and the tool then reads
 * that file. Trees are compared with Python's reading through a line-based dump that both sides
 * produce. The tests of the fixture share a log, a temporary folder and an empty message; tests
 * that load several inputs use a local message for them. A last test covers the validity rule of
 * UnwrapInfo.
 */
#include "mime/mime_message.h"

#include <filesystem>

#include "core/hex.h"
#include "core/string_ops.h"
#include "mime/unwrap_info.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

// The script path is relative, so the tests must run from the directory that holds tests/. The
// trailing space lets a command such as "compose" be appended directly.
const std::string kPeer = "python3 -X utf8 tests/mime/python_email.py ";

std::string withLf(std::string text) {
  replaceAllOccurrences(text, "\r\n", "\n");
  return text;
}

// The lines of the peer's "dump": type, file name and decoded body of each entity, text with LF line ends.
void dumpTree(const MimeMessage2& entity, std::string& out, LogBase& log) {
  // An entity without a Content-Type counts as text/plain, the default that MIME sets, so its line
  // still carries a type.
  const std::string type = entity.getContentType().empty() ? "text/plain" : entity.getContentType();
  std::string body;
  // An attached message is a leaf here: its body is the raw text of the inner message, which is
  // loaded again and shown by its subject alone.
  if (type == "message/rfc822") {
    MimeMessage2 inner;
    EXPECT_TRUE(inner.loadMimeDb(entity.getBodyDb().view(), log));
    body = inner.getHeaderFieldUtf8("Subject", log).value_or("");
  } else if (entity.getNumParts() == 0) {
    // A multipart keeps an empty body in its line, since its content follows in the lines of its
    // parts.
    body = entity.getBodyDb().text();
    if (type.starts_with("text/")) body = withLf(body);
  }
  // Hex keeps line breaks and bars within a body from being taken for the dump's own separators.
  out += type + "|" + entity.getFilename() + "|" + toHexLower(asBytes(body)) + "\n";
  // The parts follow their parent in order, depth first, which is the order the peer's dump must
  // have too.
  for (size_t i = 0; i < entity.getNumParts(); ++i) dumpTree(*entity.getPart(i), out, log);
}

std::string dumpTree(const MimeMessage2& entity, LogBase& log) {
  std::string out;
  dumpTree(entity, out, log);
  return out;
}

class MimeMessageTest : public testing::Test {
protected:
  std::string load(std::string_view text) {
    EXPECT_TRUE(m_message.loadMimeDb(asBytes(text), m_log)) << m_log.text();
    return m_message.getMimeTextSb(false, m_log).value();
  }

  test::TempFolder m_folder;
  test::TestLog m_log;
  MimeMessage2 m_message;
};

TEST_F(MimeMessageTest, ReadsAndWritesWhatPythonComposes) {
  const std::string original = m_folder / "original.eml";
  test::runPeer(kPeer + "compose " + original);
  const std::string bytes = m_folder.read("original.eml");
  const std::string pythonDump = test::runPeer(kPeer + "dump " + original + " bare");

  for (const bool textMode : {false, true}) {
    MimeMessage2 message;
    ASSERT_TRUE(textMode ? message.loadMimeSb(bytes, m_log) : message.loadMimeDb(asBytes(bytes), m_log));
    EXPECT_EQ(dumpTree(message, m_log), pythonDump) << "text mode " << textMode;

    const std::string written = m_folder.write("written.eml", message.getMimeTextSb(false, m_log).value());
    // The rewritten message need not equal the original byte for byte; it is enough that Python
    // reads the same entities from both.
    EXPECT_EQ(test::runPeer(kPeer + "dump " + written), test::runPeer(kPeer + "dump " + original));
  }
}

TEST_F(MimeMessageTest, MunpackReadsTheAttachmentsWeWrite) {
  // In base64 these 70,000 bytes become 93,336 characters, far more than one mail line may hold,
  // so the line breaks in the encoded body are tested as well.
  const DataBuffer binary = test::patternBytes(70'000, 7);
  m_message.newMultipartMixed(m_log);
  auto text = std::make_unique<MimeMessage2>();
  text->setBodyFromPlainText("Grüße\r\n", m_log);
  text->setTransferEncoding("quoted-printable", m_log);
  // The message takes ownership and the pointer is empty afterwards, so the part has to be set up
  // before this call.
  m_message.addPart(std::move(text));

  auto attachment = std::make_unique<MimeMessage2>();
  attachment->setContentType("application/octet-stream", true, m_log);
  attachment->setTransferEncoding("base64", m_log);
  attachment->setFilename("data.bin", m_log);
  attachment->setBodyBytes(binary.view());
  m_message.addPart(std::move(attachment));

  const std::string message = m_folder.write("message.eml", m_message.getMimeTextSb(false, m_log).value());
  test::runPeer("cd " + m_folder.path() + " && munpack -q -C " + m_folder.path() + " " + message);
  EXPECT_EQ(m_folder.read("data.bin"), binary.text());
}

// Text and bytes are read by the one reader: a CR before a CR LF stays in its line, so a fold after it
// stays in its field, and an empty line of bare CRs ends the header.
TEST_F(MimeMessageTest, FindsTheEndOfTheHeaderWhateverTheLineEnds) {
  struct Case {
    std::string_view input;
    std::string_view subject;
    std::string_view body;
  };
  const Case cases[] = {
      {"Subject: a\nX: b\n\nline 1\nline 2\n", "a", "line 1\r\nline 2\r\n"},
      {"Subject: a\r\n\r\nbinary\n\nbody\r\n", "a", "binary\n\nbody\r\n"},
      {"Subject: a\n\nbody\r\n\r\nmore", "a", "body\r\n\r\nmore"},
      {"Subject: a\r\rbody\r", "a", "body\r\n"},
      {"Subject: a\r\n\r\r\nbody", "a", "body"},
      {"Subject: a\r\r\n b\r\nX: c\r\n\r\nbody", "a b", "body"},
      // A line after an empty line of bare CRs is the body's first, as Python reads it, never lost.
      {"Subject: a\r\rX-Foo: f\r\n\r\nline1\r\n", "a", "X-Foo: f\r\n\r\nline1\r\n"},
      {"Subject: a\r\r\rX-Foo: f\r\n\r\nline1\r\n", "a", "\rX-Foo: f\r\n\r\nline1\r\n"},
      {"Subject: a\r\n\rX-Foo: f\r\n\r\nline1\r\n", "a", "X-Foo: f\r\n\r\nline1\r\n"},
      // Every line is a field's or the body's: an empty line ends the header whatever ends the line before
      // it, and a line that is no field begins the body, as Python reads them.
      {"Subject: a\r\nB: 2\r\r\nbody\r\n", "a", "body\r\n"},
      {"Subject: a\n\r\r\nbody\r\n", "a", "\r\nbody\r\n"},
      {"Subject: a\r\nB: 2\r\r\n\r\nbody\r\n", "a", "\r\nbody\r\n"},
      {"Subject: a\r\nB: 2\r\nbody line\r\nmore\r\n", "a", "body line\r\nmore\r\n"},
      {"Subject: a\rX\r\nB: 2\r\n\r\nbody\r\n", "a", "X\r\nB: 2\r\n\r\nbody\r\n"},
      {"Subject: x\ry\r\n\rbody\r\n", "x", "y\r\n\rbody\r\n"},
      {"Subject: a\r\nX-\xC3\xA9: v\r\n\r\nbody", "a", "body"},
      {"\r\nno header", "", "no header"},
      {"\r\nno header\r\r\n\n\nend", "", "no header\r\r\n\n\nend"},
      {"From someone@x Mon Jan 1\r\nSubject: a\r\n\r\nbody", "a", "body"},
      {"Subject: only a header", "only a header", ""},
  };
  for (const Case& c : cases) {
    for (const bool asText : {false, true}) {
      MimeMessage2 message;
      ASSERT_TRUE(asText ? message.loadMimeSb(c.input, m_log) : message.loadMimeDb(asBytes(c.input), m_log));
      // A message without the field reads as an empty subject, which is what the rows without a
      // header expect.
      EXPECT_EQ(message.getHeaderFieldUtf8("Subject", m_log).value_or(""), c.subject) << c.input << asText;
      EXPECT_EQ(message.getBodyDb().text(), c.body) << c.input << asText;
    }
  }
}

// Python splits at the same delimiter lines (RFC 2046, section 5.1.1).
TEST_F(MimeMessageTest, SplitsAtDelimiterLinesOnly) {
  // The first body gives two parts: "--b" in mid-line and "--bb" are content, "--b" with trailing
  // blanks is a delimiter, and after "--b--" nothing opens a part. In the second, the first part
  // is empty, because the line break before a delimiter belongs to the delimiter. The third has
  // bare LF line ends, and in the last the part runs to the end of the input.
  const std::string_view bodies[] = {
      "preamble\r\n--b\r\nA: 1\r\n\r\nx --b in mid-line\r\n--bb is longer\r\n--b \t\r\n\r\nab\r\n--b--\r\n"
      "epilogue\r\n--b\r\n\r\nnot a part\r\n",
      "--b\r\n\r\n\r\n--b\r\n\r\nz\r\n--b--",
      "--b\n\nlf part\n--b\n\nsecond\n--b--\n",
      "--b\r\n\r\nno closing delimiter",
  };
  for (const std::string_view body : bodies) {
    const std::string input = "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + std::string{body};
    const std::string path = m_folder.write("split.eml", input);
    MimeMessage2 message;
    ASSERT_TRUE(message.loadMimeDb(asBytes(input), m_log));
    EXPECT_EQ(dumpTree(message, m_log), test::runPeer(kPeer + "dump " + path + " bare")) << body;
  }
}

TEST_F(MimeMessageTest, RefusesTreesNestedTooDeep) {
  // Each level is a multipart with a boundary of its own, b0, b1 and so on, opened within the one
  // before and left unclosed. The empty line at the end closes the header of the innermost leaf,
  // so a depth of 2 gives two multiparts around one text.
  const auto nested = [](size_t depth) {
    std::string message;
    for (size_t i = 0; i < depth; ++i)
      message += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
                 std::to_string(i) + "\r\n";
    return message + "\r\ninnermost\r\n";
  };
  MimeMessage2 message;
  EXPECT_TRUE(message.loadMimeDb(asBytes(nested(MimeMessage2::kMaxNesting)), m_log));
  // The limit itself is allowed and one level more refuses the load, so a change to the comparison
  // by one fails on one of these two lines.
  EXPECT_FALSE(message.loadMimeDb(asBytes(nested(MimeMessage2::kMaxNesting + 1)), m_log));
  EXPECT_TRUE(m_log.says("nested too deep"));
}

TEST_F(MimeMessageTest, DecodesBodiesIntoUtf8) {
  struct Case {
    std::string_view header;
    std::string_view body;
    std::string_view decoded;
    // Zero where the message took no code page from a charset.
    int codePageAfter;
  };
  // The bytes 93 and 94 under iso-8859-1 are read as the curly quotes of windows-1252, yet the
  // code page stays 28591. Without a charset, valid UTF-8 is kept and other bytes are read as
  // Latin-1. The three bytes "ABC" cannot be whole UTF-16 units and are kept as they are. HTML may
  // name its charset in a meta element, and a body that is not text ignores the parameter.
  const Case cases[] = {
      {"text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable", "=93quoted=94 =E9",
       "“quoted” é", 28591},
      {"text/plain\r\nContent-Transfer-Encoding: 8bit", "valid UTF-8 \xC3\xA9 without a charset",
       "valid UTF-8 é without a charset", 0},
      {"text/plain\r\nContent-Transfer-Encoding: 8bit", "Latin-1 \xE9", "Latin-1 é", 0},
      {"text/plain; charset=utf-16le\r\nContent-Transfer-Encoding: quoted-printable", "A=00=E9=00", "Aé",
       1200},
      {"text/plain; charset=utf-16\r\nContent-Transfer-Encoding: base64", "QUJD", "ABC", 1200},
      {"text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: base64", "8NLJ1yE=", "Прив!", 20866},
      {"text/html\r\nContent-Transfer-Encoding: 8bit", "<meta charset=\"iso-8859-2\">\xB1",
       "<meta charset=\"iso-8859-2\">ą", 28592},
      {"application/octet-stream; charset=utf-8\r\nContent-Transfer-Encoding: base64", "/wA=", "\xFF", 0},
  };
  for (const Case& c : cases) {
    MimeMessage2 message;
    ASSERT_TRUE(message.loadMimeDb(
        asBytes("Content-Type: " + std::string{c.header} + "\r\n\r\n" + std::string{c.body}), m_log));
    // A view made from a plain literal ends at the first NUL, so the row can hold only the FF. The
    // real expectation, FF 00, is put in here with its length given.
    const std::string_view expected = c.decoded == "\xFF" ? std::string_view{"\xFF\x00", 2} : c.decoded;
    EXPECT_EQ(message.getBodyDb().text(), expected) << c.header;
    EXPECT_EQ(message.getCodePage(), c.codePageAfter) << c.header;
  }
}

TEST_F(MimeMessageTest, WritesLeavesInTheirCharsetAndEncoding) {
  // In iso-8859-1 the letter is the one byte E9. With its line end the body is E9 0D 0A, which
  // base64 writes as 6Q0K.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"8bit", "\xE9\r\n"},
      {"quoted-printable", "=E9\r\n"},
      {"base64", "6Q0K\r\n"},
  };
  for (const auto& [encoding, written] : cases) {
    MimeMessage2 leaf;
    leaf.setContentType("text/plain", true, m_log);
    ASSERT_TRUE(leaf.setCharset("iso-8859-1", m_log));
    leaf.setTransferEncoding(encoding, m_log);
    // The body is given as UTF-8, and the text written below shows it converted to the leaf's
    // charset.
    leaf.setBody("é\r\n");
    // With true, the text is the body alone, without the header.
    EXPECT_EQ(leaf.getMimeTextSb(true, m_log).value(), written);
  }
}

TEST_F(MimeMessageTest, KeepsSignedBytesAndOpensslVerifiesThem) {
  const std::string key = m_folder / "key.pem";
  const std::string cert = m_folder / "cert.pem";
  // The key is left without a passphrase (-nodes), so that no openssl command stops to ask for
  // one.
  test::runPeer("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=signer -days 2 -keyout " + key +
                " -out " + cert + " 2>/dev/null");
  // The double space and the space at the line's end are there to be lost: tidying either one
  // would break the signature.
  const std::string content =
      m_folder.write("content.txt", "Content-Type: text/plain\r\n\r\nsigned  text \r\n");
  const std::string signedPath = m_folder / "signed.eml";
  // With -binary openssl signs the content as it stands, without translating its line ends.
  test::runPeer("openssl smime -sign -in " + content + " -signer " + cert + " -inkey " + key +
                " -binary -out " + signedPath);

  ASSERT_TRUE(m_message.loadMimeSb(m_folder.read("signed.eml"), m_log));
  ASSERT_TRUE(m_message.isMultipartSigned());
  EXPECT_TRUE(m_message.containsSignedParts(m_log));
  // A field of the message is outside what was signed.
  m_message.setHeaderField("Subject", "changed after signing", m_log);

  const std::string ours = m_message.getMimeTextSb(false, m_log).value();
  // The certificate is self-signed, so -noverify skips the check of its chain; the signature over
  // the content is still checked.
  const std::string verify = "openssl smime -verify -noverify -in ";
  test::runPeer(verify + m_folder.write("ours.eml", ours) + " -out /dev/null 2>/dev/null");

  // One changed letter must make openssl fail, which shows that the check above can fail at all.
  std::string tampered = ours;
  replaceFirstOccurrence(tampered, "signed  text", "signed  texT");
  EXPECT_NE(std::system((verify + m_folder.write("tampered.eml", tampered) + " >/dev/null 2>&1").c_str()), 0);

  // A change to the signed part is written, and the signature then fails as for any change.
  m_message.getPart(0)->setHeaderField("X-Rewritten", "yes", m_log);
  const std::string changed = m_message.getMimeTextSb(false, m_log).value();
  EXPECT_NE(changed.find("X-Rewritten: yes"), std::string::npos);
  EXPECT_NE(std::system((verify + m_folder.write("changed.eml", changed) + " >/dev/null 2>&1").c_str()), 0);
}

TEST_F(MimeMessageTest, EveryBodySurvivesTheXmlForm) {
  // The sequence ]]> would end a CDATA section early, and the second body holds a NUL and a byte
  // that is not UTF-8. Its length of 8 is given because the NUL would otherwise cut it short.
  const std::string_view bodies[] = {"plain\r\ntext ]]> with <&> and\ttabs\r\n",
                                     std::string_view{"bin\0ary\xFF", 8}, "Grüße\r\n", ""};
  for (const std::string_view body : bodies) {
    MimeMessage2 tree;
    ASSERT_TRUE(tree.newMultipartMixed(m_log));
    tree.setHeaderField("To", "\"Doe, Jane\" <jane@x.org>, bob@x.org", m_log);
    tree.setHeaderField("Subject", "Grüße", m_log);
    // Each body travels once as text with a charset and once as plain bytes, so both ways of
    // storing it in XML are covered.
    for (const std::string_view type : {"text/plain", "application/octet-stream"}) {
      auto part = std::make_unique<MimeMessage2>();
      part->setContentType(type, true, m_log);
      if (type == "text/plain") part->setCharset("iso-8859-1", m_log);
      part->setBodyBytes(asBytes(body));
      tree.addPart(std::move(part));
    }
    const std::string written = tree.getMimeTextSb(false, m_log).value();

    // The XML form writes field names in lower case.
    const auto copy =
        MimeMessage2::createFromXml(tree.getXmlText(m_log).value(), "mime_message", false, m_log);
    ASSERT_TRUE(copy) << m_log.text();
    // Ignoring case here would also hide a change of case within a body, so the loop below
    // compares the bodies exactly.
    EXPECT_TRUE(equalsIgnoreCase(copy->getMimeTextSb(false, m_log).value(), written));
    for (size_t i = 0; i < tree.getNumParts(); ++i) {
      EXPECT_EQ(copy->getPart(i)->getBodyDb().text(), tree.getPart(i)->getBodyDb().text());
    }
  }
}

TEST_F(MimeMessageTest, ExtractsPartsInsideTheFolderUnderNamesOfTheirOwn) {
  // The backslash counts as a separator too, so "dir\a.txt" is the third a.txt and becomes
  // a_3.txt. The names "/etc/" and ".." leave no usable file name, and these parts are named by
  // their place, counted from one: part_5.dat and part_6.dat.
  const std::string_view names[] = {"../../escape.txt", "a.txt", "a.txt", "dir\\a.txt", "/etc/", ".."};
  m_message.newMultipartMixed(m_log);
  for (const std::string_view name : names) {
    auto part = std::make_unique<MimeMessage2>();
    part->setContentType("application/octet-stream", true, m_log);
    // The body repeats the given name, so the content of a file tells which part it came from.
    part->setBody(name);
    part->setFilename(name, m_log);
    m_message.addPart(std::move(part));
  }
  const std::string folder = m_folder / "out";
  std::filesystem::create_directory(folder);
  std::vector<std::string> paths;
  EXPECT_TRUE(m_message.extractPartsToFiles(paths, folder, m_log));

  const std::vector<std::string> expected = {folder + "/escape.txt", folder + "/a.txt",
                                             folder + "/a_2.txt",    folder + "/a_3.txt",
                                             folder + "/part_5.dat", folder + "/part_6.dat"};
  // The paths come back in the order of the parts.
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(m_folder.read("out/a_3.txt"), "dir\\a.txt");
  EXPECT_FALSE(std::filesystem::exists(m_folder.path() + "/escape.txt"));
}

TEST_F(MimeMessageTest, KeepsTheCachedFieldsInStep) {
  // The file name comes in two numbered pieces that are joined, %E2%82%AC being the UTF-8 form of
  // the euro sign. The semicolon inside the quotes of x must not end that parameter.
  m_message.setHeaderField("Content-Disposition",
                           "attachment; filename*0*=utf-8''%E2%82%AC; filename*1*=.txt; x=\"a; b\"", m_log);
  EXPECT_EQ(m_message.getFilename(), "€.txt");
  EXPECT_EQ(m_message.getHeaderFieldAttribute("Content-Disposition", "FileName"), "€.txt");
  // The field is found whatever the case of its name, and both values taken from it must follow
  // the new text.
  m_message.setHeaderField("content-disposition", "inline; filename=\"a b; c.txt\"", m_log);
  EXPECT_EQ(m_message.getDisposition(), "inline");
  EXPECT_EQ(m_message.getFilename(), "a b; c.txt");

  // Only the file name changes: the disposition stays inline. Quotes in the name are escaped in
  // the header and come back without the backslashes.
  m_message.setFilename("say \"hi\".txt", m_log);
  EXPECT_EQ(m_message.getHeaderFieldUtf8("Content-Disposition", m_log),
            R"(inline; filename="say \"hi\".txt")");
  EXPECT_EQ(m_message.getFilename(), "say \"hi\".txt");

  m_message.setContentType("Text/HTML ", true, m_log);
  m_message.setCharset("utf-8", m_log);
  EXPECT_EQ(m_message.getHeaderFieldUtf8("Content-Type", m_log), "text/html; charset=utf-8");
  // The encoding is trimmed and cut at the semicolon but keeps its letter case, unlike the content
  // type above, which is lowered.
  m_message.setHeaderField("Content-Transfer-Encoding", " Base64 ; x", m_log);
  EXPECT_EQ(m_message.getTransferEncoding(), "Base64");
  // The search begins with the entity it is called on, so a message finds itself by its own id.
  EXPECT_EQ(m_message.findPartById(m_message.id()), &m_message);
}

TEST(UnwrapInfo, IsValidOnlyWithSignaturesThatAllVerify) {
  UnwrapInfo info;
  // Encryption alone does not count: without a signed layer there is no valid signature to report.
  info.recordEnvelopedLayer(true, nullptr);
  EXPECT_FALSE(info.hasValidSignatures());
  info.recordSignedLayer(false);
  // A later layer that verifies does not make up for an earlier one that failed.
  info.recordSignedLayer(true);
  EXPECT_FALSE(info.hasValidSignatures());
  // Resetting drops the recorded failure, so one good layer is enough again.
  info.reset();
  info.recordSignedLayer(true);
  EXPECT_TRUE(info.hasValidSignatures());
}

}  // namespace
}  // namespace quorvan
