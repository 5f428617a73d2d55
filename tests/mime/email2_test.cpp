/*
 * Exercises the e-mail object Email2 by building or parsing messages, changing them, writing them
 * out, and letting independent programs judge the result. Python's email package reads the written
 * MIME and also composes a message to load, while openssl verifies signatures and decrypts what
 * was encrypted. Each fixture holds a temporary folder, through which files pass to those
 * programs, and a log whose text some tests check after a call has failed. The S/MIME fixture also
 * makes a key and certificate before each test.
 */
#include "mime/email2.h"

#include <set>

#include "core/hex.h"
#include "core/string_ops.h"
#include "crypto/cipher/sym_settings.h"
#include "files/io/io_params.h"
#include "files/io/output.h"
#include "mime/mime_message.h"
#include "mime/unwrap_info.h"
#include "pki/cms/cls_cades.h"
#include "pki/x509/system_certs.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

// The subcommand is appended directly, hence the trailing space. The script path is relative, so
// the tests have to run from the directory above tests. With -X utf8 Python exchanges UTF-8
// whatever the locale, which the comparisons of non-ASCII file names rely on.
const std::string kPeer = "python3 -X utf8 tests/mime/python_email.py ";

// Hex keeps a body that holds line breaks or a "|" on one line of the dump, where either would
// otherwise read as a separator.
std::string hexOf(std::string_view text) {
  return toHexLower(asBytes(text));
}

class Email2Test : public testing::Test {
protected:
  // What Python's email reads in the message: type|filename|body in hex, one entity a line.
  std::string pythonReads(const std::string& mime) {
    return test::runPeer(kPeer + "dump " + m_folder.write("message.eml", mime) + " bare");
  }

  // The starting message of many tests. Its sender name and subject are not ASCII, so they need
  // encoding in the header, and the comma in the recipient's name has to be quoted, or the one
  // recipient would read as two. Tests that count recipients rely on there being exactly one.
  std::unique_ptr<Email2> newEmail() {
    auto email = Email2::createEmail(m_log);
    email->setHeaderField("From", "Zoë <zoe@example.org>", m_log);
    email->addTo("Doe, Jane", "jane@example.org", m_log);
    email->setHeaderField("Subject", "Grüße", m_log);
    return email;
  }

  test::TempFolder m_folder;
  test::TestLog m_log;
};

TEST_F(Email2Test, StartsWithTheDefaultFields) {
  const auto email = Email2::createEmail(m_log);
  std::vector<std::string> names;
  for (const MimeField& field : email->header().fields()) names.emplace_back(field.name());
  const std::vector<std::string> expected = {
      "MIME-Version", "Date", "Message-ID", "Content-Type", "Content-Transfer-Encoding", "X-Priority"};
  EXPECT_EQ(names, expected);
  // A missing Message-ID becomes an empty string here, so the check below fails with a message
  // instead of throwing.
  const std::string id{email->header().getMimeFieldUtf8("Message-ID").value_or("")};
  // The "<" stands at index 0 and the "@" at 41, so the part between them is 40 characters long.
  EXPECT_TRUE(id.starts_with('<') && id.ends_with('>') && id.find('@') == 41) << id;
}

// Whatever the order of the calls, the shape is mixed { alternative { plain, related { html, item } }, ... }.
TEST_F(Email2Test, ComposesTheUsualShapeInAnyOrder) {
  const DataBuffer picture = test::patternBytes(3000, 3);
  const DataBuffer binary = test::patternBytes(10'000, 4);
  // The name is long and not ASCII, so it cannot stand in the header as it is, and the reader must
  // still get exactly this name back.
  const std::string fileName = "Übersicht der Jahresergebnisse für das Geschäftsjahr 2026 (endgültig).bin";
  const std::string plain = "Grüße aus Köln\r\n";
  const std::string html = "<html><head></head><body><p>Grüße <img src=\"cid:x\"></p></body></html>";

  const auto compose = [&](bool attachmentsFirst) {
    auto email = newEmail();
    const auto addBodies = [&] {
      // The HTML goes in before the plain text, though the expected shape has the plain text
      // first. The message therefore has to order its alternatives itself and cannot rely on the
      // order of the calls.
      email->addAlternativeBody(DataBuffer{asBytes(html)}, true, "text/html", m_log);
      email->addAlternativeBody(DataBuffer{asBytes(plain)}, true, "text/plain", m_log);
      email->addRelatedPart(
          Email2::createRelatedFromData(email->commonRef(), "pic.png", "", picture.view(), true, m_log),
          m_log);
    };
    const auto addAttachments = [&] {
      email->addDataAttachment(fileName, "", 0, binary.view(), m_log);
      email->attachMessage(asBytes("Subject: inner\r\n\r\ninner body\r\n"), m_log);
    };
    // With attachments first, the message has no body yet when it takes its attachments, so the
    // bodies added later must still end up as the first part of multipart/mixed.
    if (attachmentsFirst) addAttachments();
    addBodies();
    if (!attachmentsFirst) addAttachments();
    return email->getMime(m_log).value();
  };

  // The HTML gains a META tag that names the charset it is sent in.
  const std::string htmlLine = "text/html||" +
                               hexOf(
                                   "<html><head><META http-equiv=\"Content-Type\" "
                                   "content=\"text/html;charset=iso-8859-1\"></head>") +
                               hexOf(html.substr(html.find("<body>")));
  // The hex is that of UTF-8 text, although the META tag shows that the page is sent in
  // iso-8859-1: the dump decodes a text part by its declared charset and gives line ends as a
  // single LF. The line for the attached message carries only "inner", the text of its subject.
  const std::string expected = "multipart/mixed||\nmultipart/alternative||\ntext/plain||" +
                               hexOf("Grüße aus Köln\n") + "\nmultipart/related||\n" + htmlLine +
                               "\nimage/png|pic.png|" + toHexLower(picture.view()) +
                               "\napplication/octet-stream|" + fileName + "|" + toHexLower(binary.view()) +
                               "\nmessage/rfc822||" + hexOf("inner") + "\n";
  EXPECT_EQ(pythonReads(compose(false)), expected);
  EXPECT_EQ(pythonReads(compose(true)), expected);
}

// The message charset has to suit the body and the text attachment together. The rows go from
// ASCII beside accented Latin, through Cyrillic only, to Latin, Japanese and Cyrillic mixed, which
// no single-byte charset can hold.
TEST_F(Email2Test, ChoosesACharsetThatHoldsEveryText) {
  const std::string_view texts[][2] = {
      {"plain ASCII\r\n", "café crème\r\n"},
      {"Привет\r\n", "мир\r\n"},
      {"café\r\n", "日本語 and Привет\r\n"},
  };
  for (const auto& [first, second] : texts) {
    auto email = newEmail();
    email->addAlternativeBody(DataBuffer{asBytes(first)}, true, "text/plain", m_log);
    email->addDataAttachment("note.txt", "text/plain", 0, asBytes(second), m_log);
    Email2* plain = email->findBodyPart("text/plain");
    ASSERT_TRUE(plain);
    // The body is replaced after it was added, so a charset picked from the first text alone would
    // no longer do. In the first row the body goes from plain ASCII to one with accented letters.
    plain->setBodyBytes(asBytes(std::string{first} + std::string{second}));

    std::string expectedText{first};
    expectedText += second;
    // The dump gives line ends as LF, so the CRLF of the source text is converted before the hex
    // is compared.
    replaceAllOccurrences(expectedText, "\r\n", "\n");
    const std::string read = pythonReads(email->getMime(m_log).value());
    EXPECT_TRUE(containsSubstring(read, "text/plain||" + hexOf(expectedText))) << read;
  }
}

TEST_F(Email2Test, LoadsWhatPythonComposesAndWritesItBack) {
  const std::string original = m_folder / "original.eml";
  test::runPeer(kPeer + "compose " + original);
  const std::string bytes = m_folder.read("original.eml");

  const auto email = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes(bytes), true, m_log);
  ASSERT_TRUE(email);
  EXPECT_EQ(email->to().size(), 2u);
  EXPECT_EQ(email->from().m_friendlyName, "Zoë Ångström");
  const auto attachments = email->getAttachments(m_log);
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0]->filename(),
            "Übersicht der Jahresergebnisse für das Geschäftsjahr 2026 (endgültig).bin");
  EXPECT_EQ(attachments[1]->filename(), "café.txt");

  // The two dumps are compared, not the bytes of the two messages: boundaries, folding and
  // encodings may differ as long as Python reads the same types, file names and bodies from both.
  EXPECT_EQ(pythonReads(email->getMime(m_log).value()), test::runPeer(kPeer + "dump " + original + " bare"));
}

TEST_F(Email2Test, TakesOnlyCompleteUuencodedBlocks) {
  // A uuencoded line starts with its byte count as a character: "%" is 37, and 37 - 32 = 5, the
  // length of "hello". The backtick line stands for a count of zero and closes the data before
  // "end".
  const std::string file = "begin 644 hello.txt\r\n%:&5L;&\\`\r\n`\r\nend\r\n";
  const std::string message = "Content-Type: text/plain\r\n\r\nSee the file:\r\n" + file + "Regards\r\n";
  auto email = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes(message), false, m_log);
  ASSERT_TRUE(email);
  const auto attachments = email->getAttachments(m_log);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0]->filename(), "hello.txt");
  EXPECT_EQ(attachments[0]->body().text(), "hello");
  ASSERT_TRUE(email->findBodyPart("text/plain"));
  // The block is cut out with its begin and end lines, and the text before and after it is joined
  // without a gap.
  EXPECT_EQ(email->findBodyPart("text/plain")->body().text(), "See the file:\r\nRegards\r\n");

  // A "begin" line without its block, or a block without "end", is only text.
  for (const std::string_view text :
       {"begin 644 this is how it starts\r\nand more\r\n", "begin 644 a.txt\r\n%:&5L;&\\`\r\n"}) {
    email = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(),
                                     asBytes("Content-Type: text/plain\r\n\r\n" + std::string{text}), false,
                                     m_log);
    ASSERT_TRUE(email);
    // With no complete block the message stays a single entity, so the text can be read from the
    // message itself and not from a sub-part.
    EXPECT_EQ(email->getNumParts(), 0u);
    EXPECT_EQ(email->body().text(), text);
  }
}

TEST_F(Email2Test, UndoesThePop3DotStuffing) {
  const std::string retr = "Subject: dots\r\n\r\n..leading dot\r\n...two\r\nend\r\n.\r\n";
  const auto email = Email2::createFromPop3(makeRef<_qvEmailCommon>(), asBytes(retr), false, m_log);
  ASSERT_TRUE(email);
  // One leading dot is taken from each stuffed line, so "...two" becomes "..two". The line with a
  // single dot marks the end of the POP3 answer and is not part of the body.
  EXPECT_EQ(email->body().text(), ".leading dot\r\n..two\r\nend\r\n");
}

TEST_F(Email2Test, ClonesIntoATreeOfItsOwn) {
  auto email = newEmail();
  email->addDataAttachment("note.txt", "text/plain", 1251, asBytes("text"), m_log);
  email->common()->m_sendEncrypted = true;

  // The clone gets a common object of its own that starts with the same settings. If the two trees
  // shared it, a change of charset or of a send option in one would show up in the other.
  const auto copy = email->clone_v3(false, m_log);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->common(), email->common());
  EXPECT_TRUE(copy->common()->m_sendEncrypted);
  // 65001 is the code page of UTF-8. Setting it on the copy must leave the original alone, and it
  // must not override the code page 1251 that the attachment carries itself, which is still
  // written as windows-1251.
  copy->common()->m_charset.setByCodePage(65001);
  EXPECT_NE(email->common()->m_charset.getCodePage(), 65001);
  EXPECT_EQ(copy->getAttachments(m_log).at(0)->attachmentCodePage(), 1251);
  EXPECT_TRUE(containsSubstring(copy->getMime(m_log).value(), "charset=windows-1251"));
}

TEST_F(Email2Test, RecordsSignaturesAsValidOnlyWhenThereAreSome) {
  auto email = newEmail();
  UnwrapInfo encryptedOnly;
  // A layer that was only encrypted says nothing about signatures, so the message counts as
  // decrypted while m_signaturesValid stays false.
  encryptedOnly.recordEnvelopedLayer(true, nullptr);
  email->recordUnwrapResults(encryptedOnly);
  EXPECT_FALSE(email->common()->m_signaturesValid);
  EXPECT_TRUE(email->common()->m_decrypted);

  // The results of several unwraps add up. The bad signature is recorded first and the good one
  // after it; the later success must not hide the earlier failure, and both are counted, which
  // gives 2.
  UnwrapInfo bad;
  bad.recordSignedLayer(false);
  email->recordUnwrapResults(bad);
  UnwrapInfo good;
  good.recordSignedLayer(true);
  email->recordUnwrapResults(good);
  EXPECT_FALSE(email->common()->m_signaturesValid);
  EXPECT_EQ(email->common()->m_numSigned, 2);
}

TEST_F(Email2Test, KeepsEveryValueInItsOwnField) {
  auto email = newEmail();
  // A line break inside an address or a field value would start a new header field, here a Bcc, so
  // the call fails and adds nothing.
  EXPECT_FALSE(email->addTo("Eve", "eve@x.org\r\nBcc: all@x.org", m_log));
  // One call adds one recipient, so a comma-separated pair is refused as an address.
  // addMultipleRecipients is the call that takes a list.
  EXPECT_FALSE(email->addCc("Eve", "a@x.org, b@x.org", m_log));
  EXPECT_FALSE(email->setHeaderField("X-Note", "one\r\nBcc: all@x.org", m_log));
  EXPECT_FALSE(email->addHeaderField("X-Note", "one\nBcc: all@x.org", m_log));
  EXPECT_FALSE(email->setHeaderField("\r\nX-Note", "one", m_log));
  email->setHeaderField("X-Bad:Name", "value", m_log);

  MimeMessage2 parsed;
  // The written text is parsed again instead of asking the object, because a value that spills
  // into a second field shows only once the header is split into lines. The one recipient left in
  // To is the one from newEmail.
  ASSERT_TRUE(parsed.loadMimeDb(asBytes(email->getMime(m_log).value()), m_log));
  EXPECT_FALSE(parsed.header().hasField("Bcc"));
  EXPECT_FALSE(parsed.header().hasField("X-Note"));
  EXPECT_EQ(parsed.getAddressList("To", m_log).size(), 1u);
}

// Each removal removes what the getter of the same index gives.
TEST_F(Email2Test, ReadsAndRemovesPartsByOneNumbering) {
  // The outer mixed part holds, in order, an alternative, a message "first", a JPEG without a file
  // name, a feedback report and a message "second". The alternative holds plain text, HTML and a
  // multipart/report, which in turn holds a text and a delivery status. The indices below follow
  // from this layout.
  const std::string message =
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
      "--a\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/plain\r\n\r\nnot delivered\r\n"
      "--r\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; x.org\r\n\r\n"
      "Final-Recipient: rfc822; a@x.org\r\nStatus: 5.1.1\r\n--r--\r\n--a--\r\n"
      "--m\r\nContent-Type: message/rfc822\r\n\r\nSubject: first\r\n\r\none\r\n"
      "--m\r\nContent-Type: image/jpeg\r\nContent-Disposition: attachment\r\n\r\nJPEG\r\n"
      "--m\r\nContent-Type: message/feedback-report\r\n\r\nFeedback-Type: abuse\r\n"
      "--m\r\nContent-Type: message/rfc822\r\n\r\nSubject: second\r\n\r\ntwo\r\n--m--\r\n";
  auto email = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes(message), false, m_log);
  ASSERT_TRUE(email);

  std::string text;
  EXPECT_TRUE(email->getPlainTextBody(text));
  EXPECT_EQ(text, "plain");
  const auto alternatives = email->getAlternatives();
  // The multipart/report inside the alternative enclosure is not counted as an alternative body,
  // so only the plain text at 0 and the HTML at 1 remain.
  ASSERT_EQ(alternatives.size(), 2u);
  EXPECT_EQ(alternatives[1]->body().text(), "<p>html</p>");
  EXPECT_EQ(email->getAlternativeIndex("TEXT/HTML"), 1);
  // The field is found two enclosures down, inside the report within the alternative, and its name
  // is matched without regard to case.
  EXPECT_EQ(email->getDeliveryStatusField("status", m_log), "5.1.1");
  // The JPEG part names no file, so a name is made up whose extension comes from its content type.
  EXPECT_EQ(email->getAttachments(m_log).at(0)->getAttachmentFilename(m_log), "attachedFile.jpg");

  // Under a mixed enclosure only its own sub-parts are reports.
  ASSERT_EQ(email->getReportParts().size(), 1u);
  EXPECT_EQ(email->getReport(0), "Feedback-Type: abuse");
  // Asked of the alternative part, the same call finds the report inside it, which the outer
  // message left out of its own count.
  EXPECT_EQ(email->getPart(0)->getReportParts().size(), 1u);

  // An attached message is handed out as a message with a common object of its own, so changing
  // its settings does not reach the message it came from.
  auto second = email->getAttachedMessage(1, m_log);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->getHeaderField("Subject"), "second");
  EXPECT_NE(second->common(), email->common());
  // Index 1 is "second" for the getter and for the removal alike. If the two counted differently,
  // "first" would disappear and the subject check below would fail.
  ASSERT_TRUE(email->removeAttachedMessage(1));
  ASSERT_EQ(email->getAttachedMessageParts().size(), 1u);
  EXPECT_EQ(email->getAttachedMessage(0, m_log)->getHeaderField("Subject"), "first");

  // Only the last component of a Windows path may remain, since the directories belong to the
  // sender's machine.
  email->getAttachments(m_log).at(0)->setFilename("C:\\Users\\me\\photo.jpg", m_log);
  email->removeAttachmentPaths(m_log);
  EXPECT_EQ(email->getAttachments(m_log).at(0)->filename(), "photo.jpg");
  const size_t attachments = email->getNumAttachments(m_log);
  // The count is one more than the last valid index, so this removes the last attachment.
  ASSERT_TRUE(email->removeAttachment(attachments - 1, m_log));
  EXPECT_EQ(email->getNumAttachments(m_log), attachments - 1);

  email->removeAttachedMessages();
  EXPECT_TRUE(email->getAttachedMessageParts().empty());
  size_t count = 0;
  // The index counts from zero over the whole tree: 0 is the text in the alternative, and 1 is the
  // text inside the report.
  const Email2* plain = email->getNthPartOfType(1, "text/plain", false, false, count, m_log);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body().text(), "not delivered");
}

TEST_F(Email2Test, QuotesTheOldHeaderInForwardsAndReplies) {
  const std::string message =
      "From: \"Eve <script>\" <eve@x.org>\r\nTo: a@x.org\r\nCc: c@x.org\r\nSubject: <b>hi</b> & more\r\n"
      "Received: from x\r\nX-Spam: no\r\nDKIM-Signature: v=1\r\nReply-To: r@x.org\r\n"
      "Content-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n--a\r\nContent-Type: "
      "text/html\r\n\r\n<p>html</p>\r\n--a--\r\n";
  auto original = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes(message), false, m_log);
  ASSERT_TRUE(original);

  // Reply and forward each work on a clone, because the conversion rewrites the header and bodies
  // in place and the original is needed again for the second one.
  auto reply = original->clone_v3(false, m_log);
  ASSERT_TRUE(reply->convertToReply(m_log));
  EXPECT_EQ(reply->getHeaderField("Subject"), "RE: <b>hi</b> & more");
  ASSERT_EQ(reply->to().size(), 1u);
  // The reply goes to the old From address, although the message also names a different Reply-To.
  EXPECT_EQ(reply->to()[0].m_address, "eve@x.org");
  // These fields describe the old message, its route and its signature, and would be false on a
  // new message from another sender.
  for (const std::string_view gone : {"Cc", "From", "Reply-To", "Received", "X-Spam", "DKIM-Signature"}) {
    EXPECT_FALSE(reply->header().hasField(gone)) << gone;
  }
  std::string plain;
  std::string html;
  ASSERT_TRUE(reply->getPlainTextBody(plain) && reply->getHtmlBody(html));
  // The plain body quotes the old header as it stands, while the HTML body has to escape it. The
  // sender's name holds a script tag, which unescaped would become part of the page.
  EXPECT_TRUE(plain.starts_with("-----Original Message-----\r\nFrom: \"Eve <script>\" <eve@x.org>\r\n"))
      << plain;
  EXPECT_TRUE(html.starts_with(
      "<p>-----Original Message-----<br>From: &quot;Eve &lt;script&gt;&quot; &lt;eve@x.org&gt;<br>"))
      << html;
  EXPECT_TRUE(containsSubstring(html, "Subject: &lt;b&gt;hi&lt;/b&gt; &amp; more<p><p>html</p>"));

  auto forward = original->clone_v3(false, m_log);
  ASSERT_TRUE(forward->convertToForward(m_log));
  // Converting twice puts the prefix on twice. An existing "FW:" is neither recognized nor merged.
  ASSERT_TRUE(forward->convertToForward(m_log));
  EXPECT_EQ(forward->getHeaderField("Subject"), "FW: FW: <b>hi</b> & more");
  EXPECT_TRUE(forward->to().empty());
}

TEST_F(Email2Test, EditsBodiesAndPartsInTheUsualShapes) {
  auto single = newEmail();
  std::string type = "text/html";
  // setBody returns the part that now holds the body. In a message without other parts this is the
  // message itself, which takes the type text/html and gets no sub-parts.
  ASSERT_EQ(single->setBody(DataBuffer{asBytes("<p>only</p>")}, true, type, m_log), single.get());
  EXPECT_EQ(single->contentType(), "text/html");
  EXPECT_EQ(single->getNumParts(), 0u);

  auto email = newEmail();
  type = "multipart/alternative";
  // The type is passed by reference and comes back as the one really used. A multipart type cannot
  // describe a body of plain bytes, so it is replaced by application/octet-stream and the change
  // is logged.
  email->setBody(DataBuffer{asBytes("bytes")}, false, type, m_log);
  EXPECT_EQ(type, "application/octet-stream");
  EXPECT_TRUE(m_log.says("Invalid body content type."));

  auto mixed = newEmail();
  mixed->addAlternativeBody(DataBuffer{asBytes("plain")}, true, "text/plain", m_log);
  mixed->addAlternativeBody(DataBuffer{asBytes("<p>html</p>")}, true, "text/html", m_log);
  mixed->addDataAttachment("a.pdf", "", 0, asBytes("%PDF"), m_log);
  mixed->addDataAttachment("b.zip", "", 0, asBytes("PK"), m_log);
  ASSERT_TRUE(mixed->removeAlternative("text/html", m_log));
  std::string html;
  EXPECT_FALSE(mixed->getHtmlBody(html));

  // Extracting takes the part out of the tree as well as returning it: of the two attachments,
  // b.zip at index 1 is handed out and one remains.
  const auto extracted = mixed->extractAttachment(1, m_log);
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->filename(), "b.zip");
  EXPECT_EQ(mixed->getNumAttachments(m_log), 1u);
  mixed->dropAttachments(m_log);
  EXPECT_EQ(mixed->getNumAttachments(m_log), 0u);

  // A replacement that would put a line break into a header field fails the merge, which changes nothing.
  EXPECT_FALSE(mixed->replaceStrings({{"Grüße", "Hello\r\nBcc: all@x.org"}, {"plain", "changed"}}, m_log));
  EXPECT_EQ(mixed->getHeaderField("Subject"), "Grüße");
  // The same pairs without the line break go through, and they reach both the header and the body:
  // the subject becomes "Hello" and the body "changed".
  ASSERT_TRUE(mixed->replaceStrings({{"Grüße", "Hello"}, {"plain", "changed"}}, m_log));
  MimeMessage2 parsed;
  ASSERT_TRUE(parsed.loadMimeDb(asBytes(mixed->getMime(m_log).value()), m_log));
  EXPECT_FALSE(parsed.header().hasField("Bcc"));
  EXPECT_EQ(parsed.getHeaderFieldUtf8("Subject", m_log), "Hello");
  std::string plain;
  ASSERT_TRUE(mixed->getPlainTextBody(plain));
  EXPECT_EQ(plain, "changed");
}

TEST_F(Email2Test, RepairsTheShapesThatMailArrivesIn) {
  // A lone attachment, and a text and an HTML body side by side in multipart/mixed.
  auto lone = Email2::createFromMimeDb(
      makeRef<_qvEmailCommon>(),
      asBytes("To: a@x.org\r\nTo: b@x.org\r\nContent-Type: application/pdf; name=r.pdf\r\n"
              "Content-Disposition: attachment; filename=r.pdf\r\nContent-Transfer-Encoding: "
              "base64\r\n\r\nJVBERg==\r\n"),
      false, m_log);
  ASSERT_TRUE(lone);
  // The single entity is wrapped in multipart/mixed so that the PDF becomes a sub-part, which is
  // where the attachment calls look. The two To fields are read as one list of two recipients.
  EXPECT_EQ(lone->contentType(), "multipart/mixed");
  EXPECT_EQ(lone->to().size(), 2u);
  ASSERT_EQ(lone->getNumAttachments(m_log), 1u);
  EXPECT_EQ(lone->getAttachments(m_log)[0]->body().text(), "%PDF");

  auto sideBySide = Email2::createFromMimeDb(
      makeRef<_qvEmailCommon>(),
      asBytes(
          "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
          "--m\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--m\r\nContent-Type: text/html\r\n"
          "Content-Disposition: attachment; filename=x.htm\r\n\r\n<p>file</p>\r\n--m--\r\n"),
      false, m_log);
  ASSERT_TRUE(sideBySide);
  std::string plain;
  std::string html;
  // The text and the HTML become the two bodies of the message. The second HTML part keeps its
  // place among the attachments because its Content-Disposition says so, so it is not mistaken for
  // the page.
  EXPECT_TRUE(sideBySide->getPlainTextBody(plain) && sideBySide->getHtmlBody(html));
  EXPECT_EQ(html, "<p>html</p>");
  EXPECT_EQ(sideBySide->getNumAttachments(m_log), 1u);

  // UTF-8 without a charset stays as it is, and names the message charset.
  auto utf8 = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes("Subject: x\r\n\r\nпривет\r\n"),
                                       false, m_log);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->body().text(), "привет\r\n");
  EXPECT_EQ(utf8->common()->m_charset.getCodePage(), 65001);
}

TEST_F(Email2Test, NamesFilesApartAndSizesMessages) {
  const QuorvanSysTime time{.year = 2024, .month = 1, .day = 2, .hour = 3, .minute = 4, .second = 5};
  std::set<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = Email2::generateFilenameForTime(time);
    // The prefix up to the last underscore takes 18 characters and ".eml" takes 4, which leaves 39
    // - 22 = 17 characters. These alone tell apart names made for the same second, and the set
    // below shows that 2000 of them do not repeat.
    ASSERT_EQ(name.size(), 39u);
    ASSERT_TRUE(name.starts_with("e_20240102_030405_") && name.ends_with(".eml")) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 2000u);

  auto email = newEmail();
  email->addDataAttachment("a.bin", "", 0, test::patternBytes(3000, 1).view(), m_log);
  const size_t written = email->getMime(m_log).value().size();
  // getSize gives an estimate and not the exact length, so a tenth of the written size is allowed
  // either way.
  EXPECT_NEAR(static_cast<double>(email->getSize()), static_cast<double>(written), written * 0.1);
  // Q encoding leaves the ASCII letters of Western text in code page 1252 readable. In Japanese
  // text in 932 few characters would stay readable, so B is preferred there.
  EXPECT_TRUE(Email2::prefersQEncoding(1252));
  EXPECT_FALSE(Email2::prefersQEncoding(932));
}

TEST_F(Email2Test, WritesRecipientFieldsFromTheWholeLists) {
  auto email = Email2::createEmail(m_log);
  EXPECT_FALSE(email->addTo("Nobody", "  ", m_log));
  // Five thousand names with an accent make a To field of many folded lines and encoded words.
  // Python must still read a single list, and the last entry shows that nothing was cut off.
  for (int i = 0; i < 5000; ++i)
    ASSERT_TRUE(email->addTo("Réceiver " + std::to_string(i), "r" + std::to_string(i) + "@x.org", m_log));
  // The number picks the list: 1 is To, 2 is Cc and 3 is Bcc. The comma inside the quoted name
  // does not separate recipients, so the string holds two and not three.
  EXPECT_EQ(email->addMultipleRecipients(2, "\"Doe, Jane\" <jane@x.org>, bob@x.org", m_log), 2u);
  email->addBcc("Hidden", "h@x.org", m_log);

  // The program stands inside double quotes for the shell, so its own strings use single quotes
  // only.
  const std::string read = test::runPeer(
      "python3 -X utf8 -c \"import email,email.policy,sys; "
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'),"
      "policy=email.policy.default); print(len(m['to'].addresses), m['to'].addresses[4999].display_name, "
      "[a.display_name for a in m['cc'].addresses], m['bcc'])\" " +
      m_folder.write("many.eml", email->getMime(m_log).value()));
  // The second Cc recipient has no display name, so Python shows an empty one. The Bcc prints as
  // None because the written message must not show hidden recipients to the others.
  EXPECT_EQ(read, "5000 Réceiver 4999 ['Doe, Jane', ''] None\n");
  email->clearRecipients(1);
  EXPECT_FALSE(email->getHeaderField("To"));
}

TEST_F(Email2Test, CopiesHeadersAndCleansLinks) {
  EXPECT_EQ(Email2::bEncodeWord(asBytes("hi"), "utf-8"), "=?utf-8?B?aGk=?=");
  // These three bytes are the UTF-8 byte order mark. It is dropped before encoding, and as nothing
  // is left, no empty encoded word is written.
  EXPECT_EQ(Email2::bEncodeWord(asBytes("\xEF\xBB\xBF"), "UTF-8"), "");

  auto source = newEmail();
  source->addCc("C", "c@x.org", m_log);
  source->addBcc("B", "b@x.org", m_log);
  auto copy = Email2::createEmail(m_log);
  copy->copyHeaderFrom(*source, m_log);
  EXPECT_EQ(copy->getHeaderField("Subject"), "Grüße");
  EXPECT_EQ(copy->to().size(), 1u);
  // The Bcc list is copied too, although it is absent from the written header, so copying header
  // fields alone would lose it.
  EXPECT_EQ(copy->bcc().size(), 1u);
  EXPECT_EQ(copy->getHeaderField("Cc"), "C <c@x.org>");

  auto mixed = Email2::createFromMimeDb(
      makeRef<_qvEmailCommon>(),
      asBytes("From: \"Al\" <al@x.org>\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
              "--m\r\nContent-Type: text/plain\r\n\r\nsee http://plain.example/x\r\n"
              "--m\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--m--\r\n"),
      false, m_log);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->getFromName(), "Al");
  // The plain text moves from the mixed enclosure into an alternative one, so the HTML added next
  // stands beside it as another form of the same body.
  mixed->moveMtMixedPlainTextToAlt(m_log);
  mixed->addAlternativeBody(DataBuffer{asBytes("<!-- x --><a href=\"http://%65vil.example/a\">go</a>")}, true,
                            "text/html", m_log);
  mixed->unSpamify(m_log);
  std::string html;
  ASSERT_TRUE(mixed->getHtmlBody(html));
  EXPECT_FALSE(containsSubstring(html, "<!--"));
  // Percent escapes in the host name are decoded: %65 is "e". The comment is removed as well, so
  // the link shows where it really leads.
  EXPECT_TRUE(containsSubstring(html, "http://evil.example/a")) << html;
  std::vector<std::string> domains;
  mixed->collectLinkedDomains(domains);
  // An entry consists of the scheme and the host, and the path of the link is dropped.
  EXPECT_TRUE(std::ranges::find(domains, "http://evil.example") != domains.end());
}

TEST_F(Email2Test, AddsCalendarsAndRelatedFiles) {
  auto email = newEmail();
  email->addAlternativeBody(DataBuffer{asBytes("plain")}, true, "text/plain", m_log);
  const std::string invite = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n";
  ASSERT_TRUE(email->addICalendarAlternative(DataBuffer{asBytes(invite)}, "REQUEST", 0, m_log));
  // A second invitation replaces the first. The listing below has a single text/calendar part,
  // where two would show if each call added one.
  ASSERT_TRUE(email->addICalendarAlternative(DataBuffer{asBytes(invite)}, "REQUEST", 0, m_log));
  const std::string path = m_folder.write("logo.gif", "GIF89a");
  email->addRelatedPart(Email2::createRelatedFromFile(email->commonRef(), path, "", "", true, m_log), m_log);
  // A file that cannot be read gives no part at all, so the caller has to test the result before
  // adding it.
  EXPECT_FALSE(
      Email2::createRelatedFromFile(email->commonRef(), m_folder / "missing.gif", "", "", true, m_log));
  ASSERT_TRUE(email->setRelatedHeaderField(0, "X-Item", "logo", m_log));
  // Neither the calendar nor the related picture counts as an attachment, so even index 0 finds
  // nothing, and the reason is logged.
  EXPECT_FALSE(email->setAttachmentHeaderField(0, "X-None", "x", m_log));
  EXPECT_TRUE(m_log.says("Failed to find attachment sub-part."));

  const std::string read = test::runPeer(
      "python3 -X utf8 -c \"import email,email.policy,sys; "
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'),"
      "policy=email.policy.default); print([(p.get_content_type(), p.get_param('method'), p['x-item']) for p "
      "in m.walk()])\" " +
      m_folder.write("invite.eml", email->getMime(m_log).value()));
  // walk() lists an enclosure before its parts, so this order shows the shape: the alternative
  // holds the text, the calendar and a related enclosure with the picture.
  EXPECT_EQ(read,
            "[('multipart/alternative', None, None), ('text/plain', None, None), ('text/calendar', "
            "'REQUEST', None), "
            "('multipart/related', None, None), ('image/gif', None, 'logo')]\n");
}

TEST_F(Email2Test, CarriesEveryBodyThroughItsXmlForm) {
  auto email = newEmail();
  email->addBcc("Hidden", "hidden@example.org", m_log);
  // The sequence "]]>" would end a CDATA section early, and "<&>" is markup to an XML parser. Both
  // have to come back as plain text.
  email->addAlternativeBody(DataBuffer{asBytes("Grüße ]]> <&>\r\n")}, true, "text/plain", m_log);
  // The explicit length is needed because the data holds a zero byte, where a view made from the
  // bare literal would stop. The XML form has to carry such bytes too, although XML text cannot
  // contain them directly.
  email->addDataAttachment("zeros.bin", "application/octet-stream", 0,
                           asBytes(std::string_view{"a\0b\xFF", 4}), m_log);
  email->addDataAttachment("raw.dat", "application/x-raw", 0, asBytes(std::string_view{"\x01\0\x02", 3}),
                           m_log);
  email->getAttachments(m_log).at(1)->setTransferEncoding("binary", m_log);
  const std::string before = pythonReads(email->getMime(m_log).value());

  std::optional<Email2::ReplacePairs> patterns;
  const auto copy = Email2::createFromXml(makeRef<_qvEmailCommon>(), email->getXml(true, {}, m_log).value(),
                                          patterns, m_log);
  ASSERT_TRUE(copy) << m_log.text();
  EXPECT_EQ(pythonReads(copy->getMime(m_log).value()), before);
  // The Bcc list comes back from the XML although the MIME text leaves it out, so a message stored
  // in this form can still be sent to its hidden recipients.
  ASSERT_EQ(copy->bcc().size(), 1u);
  EXPECT_EQ(copy->bcc()[0].m_address, "hidden@example.org");
  EXPECT_FALSE(patterns);
}

TEST_F(Email2Test, GivesTheSmtpEnvelopeAndDotStuffedData) {
  auto email = Email2::createEmail(m_log);
  email->setReplyTo("\"Help, Desk\" <help@x.org>", m_log);
  // Without a From address the reverse path falls back to Reply-To. Once From is set it takes
  // precedence, as the second check shows.
  EXPECT_EQ(email->getSmtpReversePath(), "help@x.org");
  email->setHeaderField("From", "Zoë <zoe@x.org>", m_log);
  EXPECT_EQ(email->getSmtpReversePath(), "zoe@x.org");

  email->addTo("A", "a@x.org", m_log);
  email->addCc("A again", "A@x.org", m_log);
  email->addBcc("B", "b@x.org", m_log);
  // The envelope joins To, Cc and Bcc. An address that differs only in case from an earlier one is
  // left out, and the first spelling is kept.
  EXPECT_EQ(email->getSmtpRecipients(), (std::vector<std::string>{"a@x.org", "b@x.org"}));

  // A field name that begins with a dot shows that header lines are stuffed as well, and not only
  // the body.
  email->setHeaderField(".Dotted", "field", m_log);
  email->addAlternativeBody(DataBuffer{asBytes(".\r\n..two\r\nend")}, true, "text/plain", m_log);
  const std::string data = email->getSmtpData(m_log).value();
  ASSERT_TRUE(data.ends_with("\r\n.\r\n"));
  // Dropping the last three characters removes the closing dot line but keeps the CRLF before it.
  // The LF put in front lets the first line be found by the same "\n.." search as the others, and
  // substr(1) takes it off again later.
  std::string unstuffed = "\n" + data.substr(0, data.size() - 3);
  // A line holding only a dot would make the server end the message there, so none may occur
  // before the real end.
  EXPECT_FALSE(containsSubstring(unstuffed.substr(0, unstuffed.size() - 2), "\n.\r\n"));
  replaceAllOccurrences(unstuffed, "\n..", "\n.");
  std::string mime;
  ASSERT_TRUE(email->assembleMimeBody(mime, {.excludedFieldPrefix = "QVX-"}, m_log));
  // DATA has to end in a line break before its closing dot, so a CRLF is added when the message
  // does not have one. The text is otherwise the same as the MIME written without the QVX- fields.
  EXPECT_EQ(unstuffed.substr(1), mime.ends_with("\r\n") ? mime : mime + "\r\n");
  EXPECT_FALSE(containsSubstring(mime, "QVX-"));
  EXPECT_EQ(email->getTermValue("BODY"), ".\r\n..two\r\nend");
  EXPECT_EQ(email->getTermValue("subject"), "");
}

// Where two long texts part, shown with what follows there; empty when they are equal.
std::string firstDifference(std::string_view a, std::string_view b) {
  const auto [at, _] = std::ranges::mismatch(a, b);
  // If one text is the beginning of the other, the iterator also reaches the end of a, so the
  // sizes have to be compared too. For "ab" and "abc" the result is "2: [] [c]", and for "abc" and
  // "abd" it is "2: [c] [d]".
  if (at == a.end() && a.size() == b.size()) return {};
  const size_t offset = static_cast<size_t>(at - a.begin());
  return std::to_string(offset) + ": [" + std::string{a.substr(offset, 40)} + "] [" +
         std::string{b.substr(offset, 40)} + "]";
}

// Takes the writes one by one, and refuses them once a limit is passed.
class PieceOutput final : public _qvOutput {
public:
  // The default limit can never be passed, so such an output takes everything. A smaller one plays
  // the part of a full disk.
  explicit PieceOutput(size_t limit = SIZE_MAX) : m_limit{limit} {}
  std::string text;
  size_t largestWrite = 0;
  size_t writes = 0;

private:
  bool _writeBytes(ByteView bytes, _qvIoParams&, LogBase& log) override {
    // The limit is tested before anything is stored, so a write is taken whole or refused whole
    // and the text never grows beyond the limit.
    if (text.size() + bytes.size() > m_limit) return log.fail("The output is full.");
    text += asText(bytes);
    largestWrite = std::max(largestWrite, bytes.size());
    ++writes;
    return true;
  }
  size_t m_limit;
};

// A message is written to an output in pieces, the same bytes as its text, and dot-stuffed whole for DATA.
TEST_F(Email2Test, WritesToAnOutputInPiecesAndStuffsEveryLine) {
  auto email = newEmail();
  email->setHeaderField(".Dotted", "field", m_log);
  email->addAlternativeBody(DataBuffer{asBytes(".\r\n..two\r\nend\r\n")}, true, "text/plain", m_log);
  // Three million bytes are far more than a writer should hold at once, which gives the checks on
  // the number and size of the writes their meaning.
  const DataBuffer large = test::patternBytes(3'000'000, 7);
  email->addDataAttachment("large.bin", "", 0, large.view(), m_log);
  // Raw lines that begin with a dot, however the pieces fall.
  std::string dots;
  // The lines grow longer with the number, so the borders between pieces fall at different places
  // in them, sometimes just before a leading dot.
  for (int i = 0; i < 20'000; ++i) dots += ".line " + std::to_string(i) + "\r\n";
  email->addDataAttachment("dots.txt", "text/plain", 0, asBytes(dots), m_log);
  // With 8bit the lines are written as they are. Base64 would hide the leading dots and leave
  // nothing to stuff.
  email->getAttachments(m_log).back()->setTransferEncoding("8bit", m_log);

  const std::string text = email->getMime(m_log).value();
  PieceOutput output;
  _qvIoParams io;
  ASSERT_TRUE(email->writeMime(output, {}, false, io, m_log));
  EXPECT_EQ(firstDifference(output.text, text), "");
  // More than ten writes, none as large as a quarter of the message, show that the text is passed
  // on as it is made and not collected first.
  EXPECT_GT(output.writes, 10U);
  EXPECT_LT(output.largestWrite, text.size() / 4);

  PieceOutput data;
  ASSERT_TRUE(email->writeSmtpData(data, io, m_log));
  EXPECT_EQ(firstDifference(data.text, email->getSmtpData(m_log).value()), "");
  ASSERT_TRUE(data.text.ends_with("\r\n.\r\n"));
  std::string unstuffed = "\n" + data.text.substr(0, data.text.size() - 3);
  EXPECT_FALSE(containsSubstring(std::string_view{unstuffed}.substr(0, unstuffed.size() - 2), "\n.\r\n"));
  EXPECT_TRUE(containsSubstring(data.text, "\r\n..line 19999\r\n"));
  EXPECT_TRUE(containsSubstring(data.text, "\r\n..Dotted: field\r\n"));
  replaceAllOccurrences(unstuffed, "\n..", "\n.");
  std::string withoutQvx;
  ASSERT_TRUE(email->assembleMimeBody(withoutQvx, {.excludedFieldPrefix = "QVX-"}, m_log));
  EXPECT_EQ(firstDifference(unstuffed.substr(1), withoutQvx), "");

  // Python's email reads the unstuffed DATA as the message.
  const std::string read = pythonReads(unstuffed.substr(1));
  EXPECT_TRUE(
      containsSubstring(read, "application/octet-stream|large.bin|" + toHexLower(large.view()) + "\n"));
  std::string dotsRead = dots.substr(0, 200);
  replaceAllOccurrences(dotsRead, "\r\n", "\n");
  EXPECT_TRUE(containsSubstring(read, "text/plain|dots.txt|" + hexOf(dotsRead)));

  // The limit lies below the size of the large attachment, so the output refuses in mid-message.
  // The writer has to stop and report it, not go on and return true.
  PieceOutput full{1'000'000};
  EXPECT_FALSE(email->writeMime(full, {}, false, io, m_log));
  EXPECT_LE(full.text.size(), 1'000'000U);

  // A sender whose address holds a line break, which its field would write cut, is written by no writer.
  (void)email->setFrom("b@x.org\r\nRSET", m_log);
  std::string kept = "kept";
  EXPECT_FALSE(email->assembleMimeBody(kept, {.excludedFieldPrefix = "QVX-"}, m_log));
  // The sender is checked before anything is written, so the caller's string keeps its old content
  // and the outputs below receive no byte at all.
  EXPECT_EQ(kept, "kept");
  EXPECT_FALSE(email->getMime(m_log));
  PieceOutput refused;
  EXPECT_FALSE(email->writeMime(refused, {}, false, io, m_log));
  EXPECT_FALSE(email->writeSmtpData(refused, io, m_log));
  EXPECT_EQ(refused.text, "");
}

// A report as a mail server sends it: the human part, the per-message and per-recipient fields, the message.
const std::string kDeliveryReport =
    "From: MAILER-DAEMON@x.org\r\nSubject: Undelivered\r\n"
    "Content-Type: multipart/report; report-type=delivery-status; boundary=r\r\n\r\n"
    "--r\r\nContent-Type: text/plain\r\n\r\nYour message could not be delivered.\r\n"
    "--r\r\nContent-Type: message/delivery-status\r\n\r\n"
    "Reporting-MTA: dns; mx.x.org\r\nArrival-Date: Mon, 1 Jun 2026 10:00:00 +0000\r\n\r\n"
    "Final-Recipient: rfc822; ann@y.org\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
    "Final-Recipient: RFC822;bob@y.org\r\nAction: delayed\r\nStatus: 4.4.1\r\n"
    "--r\r\nContent-Type: message/rfc822\r\n\r\nSubject: original\r\n\r\nhello\r\n"
    "--r--\r\n";

TEST_F(Email2Test, ReadsDeliveryReports) {
  auto report = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes(kDeliveryReport), false, m_log);
  ASSERT_TRUE(report);
  const auto text = report->getDeliveryStatusText(m_log);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Reporting-MTA: dns; mx.x.org\r\n")) << *text;
  // Both recipient blocks have a Status field, and the first one, 5.1.1, is given. Naming one
  // field does not collect the values of all recipients.
  EXPECT_EQ(report->getDeliveryStatusField("status", m_log), "5.1.1");
  EXPECT_EQ(report->getDeliveryStatusField("Reporting-MTA", m_log), "dns; mx.x.org");
  // The address type before the semicolon is dropped whatever its case, with or without a blank
  // after it, so only the bare addresses remain, in the order of the report.
  EXPECT_EQ(report->getDsnFinalRecipients(m_log), (std::vector<std::string>{"ann@y.org", "bob@y.org"}));
  std::string plain;
  EXPECT_TRUE(report->getPlainTextBody(plain));
  EXPECT_EQ(plain, "Your message could not be delivered.");

  auto plainMail = newEmail();
  EXPECT_FALSE(plainMail->getDeliveryStatusText(m_log));
  // The number in the message tells the callers apart: the text query logs 3 and the recipient
  // query logs 2.
  EXPECT_TRUE(m_log.says("No message/delivery-status MIME part found (3)"));
  EXPECT_FALSE(plainMail->getDsnFinalRecipients(m_log));
  EXPECT_TRUE(m_log.says("No message/delivery-status MIME part found (2)"));
  // This part is of a report type but has no content, which is logged differently from a report
  // part that is not there.
  const std::string empty =
      "Content-Type: multipart/report; boundary=r\r\n\r\n--r\r\n"
      "Content-Type: message/disposition-notification\r\n\r\n--r--\r\n";
  auto blank = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes(empty), false, m_log);
  EXPECT_FALSE(blank->getDsnFinalRecipients(m_log));
  EXPECT_TRUE(m_log.says("Delivery-status information is empty"));
}

TEST_F(Email2Test, AnswersTheSmallQueries) {
  auto email = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes(kDeliveryReport), false, m_log);
  ASSERT_TRUE(email);
  // The last argument makes the pattern ignore case. The subject begins with a capital U, so the
  // same pattern matches only when it is true.
  EXPECT_TRUE(email->hasHeaderMatching("subject", "undeliv*", true));
  EXPECT_FALSE(email->hasHeaderMatching("subject", "undeliv*", false));
  EXPECT_EQ(email->getHeaderSubField("Content-Type", "report-type"), "delivery-status");
  EXPECT_EQ(email->getNumAttachedMessages(m_log), 1U);
  // The attached message has no Content-Type field, which gives no value, as opposed to an empty
  // one.
  EXPECT_EQ(email->getAttachedMessageAttr(0, "Content-Type", "charset"), std::nullopt);
  EXPECT_EQ(email->findPartByContentType("MESSAGE/RFC822"), email->getPart(2));
  EXPECT_EQ(Email2::extensionForContentType("image/JPEG"), "jpg");
  EXPECT_EQ(Email2::contentTypeForExtension("PDF"), "application/pdf");
  EXPECT_EQ(Email2::extensionForContentType("x-none/none"), std::nullopt);

  auto mail = newEmail();
  mail->addCc("", "cc@x.org", m_log);
  mail->addBcc("", "bcc@x.org", m_log);
  EXPECT_EQ(mail->getAllRecipientsCsv(), "jane@example.org,cc@x.org,bcc@x.org");
  std::string type = "text/plain";
  mail->setBody(DataBuffer{asBytes("caf\xC3\xA9 .\r\n")}, true, type, m_log);
  // Code page 28591 is iso-8859-1, where the accented letter is the single byte E9 in place of the
  // two UTF-8 bytes C3 A9. Code page 0 below leaves the body in UTF-8.
  EXPECT_EQ(mail->getBodyDataInCodePage(28591).text(), "caf\xE9 .\r\n");
  EXPECT_EQ(mail->getBodyDataInCodePage(0).text(), "caf\xC3\xA9 .\r\n");
  // Each UTF-8 byte of the accented letter is escaped separately. The blank needs no escape
  // because it does not stand at the end of its line.
  EXPECT_EQ(mail->getPlainTextBodyQuotedPrintable(), "caf=C3=A9 .\r\n");
  EXPECT_EQ(mail->getHtmlBodyQuotedPrintable(), std::nullopt);
}

// Related enclosures side by side, however deep the first one lies, become one.
TEST_F(Email2Test, FindsEnclosuresWithTheirParentsAndMergesRelatedOnes) {
  const std::string related = "Content-Type: multipart/related; boundary=";
  // The mixed part holds an alternative whose children are a text and two related enclosures, the
  // first with the HTML and the second with the picture.
  const std::string mime =
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
      "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\n"
      "Content-Type: text/plain\r\n\r\nplain\r\n--a\r\n" +
      related + "r1\r\n\r\n--r1\r\nContent-Type: text/html\r\n\r\n<p>1</p>\r\n--r1--\r\n--a\r\n" + related +
      "r2\r\n\r\n--r2\r\nContent-Type: image/png\r\n\r\npng\r\n--r2--\r\n--a--\r\n--m--\r\n";
  auto email = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes(mime), false, m_log);
  ASSERT_TRUE(email);
  _qvParentEmailPtr where;
  // The search also merges, so it changes the tree: the picture moves into the first related
  // enclosure and the second one disappears. The alternative drops from three parts to two.
  Email2* found = email->findEnclosureWithParent(Email2::Enclosure::Related, 0, where);
  ASSERT_TRUE(found);
  Email2* alternative = email->getPart(0);
  EXPECT_EQ(where.parent, alternative);
  EXPECT_EQ(where.index, 1);
  // The message itself is at depth 0, the alternative at 1 and the related enclosure at 2. The
  // index is its place within the alternative.
  EXPECT_EQ(where.depth, 2);
  ASSERT_EQ(alternative->getNumParts(), 2U);
  ASSERT_EQ(found->getNumParts(), 2U);
  EXPECT_EQ(found->getPart(1)->contentType(), "image/png");

  _qvParentEmailPtr self;
  // When the object asked is itself the enclosure, it has no parent to report, and the depth stays
  // at the 3 that was passed in.
  EXPECT_EQ(found->findEnclosureWithParent(Email2::Enclosure::Related, 3, self), found);
  EXPECT_EQ(self.parent, nullptr);
  EXPECT_EQ(self.depth, 3);
  EXPECT_EQ(email->findEnclosureWithParent(Email2::Enclosure::Mixed, 0, self), email.get());
}

TEST_F(Email2Test, AddsFieldsBesideTheirNamesakesAndRecipientsWithReplacements) {
  auto email = newEmail();
  EXPECT_TRUE(email->addHeaderField("X-Tag", "one", m_log));
  // A line break at the very end of a value is trimmed and the call succeeds, unlike a break in
  // the middle that is followed by more text.
  EXPECT_TRUE(email->addHeaderField("X-Tag", "two\r\n", m_log));
  EXPECT_TRUE(email->addHeaderFieldEx("X-First", "front", true, m_log));
  // The new message already has a Date field. This call replaces it where X-Tag gained a second
  // field, and the folded value is joined into one line, from which date() takes the year.
  EXPECT_TRUE(email->addHeaderField("Date", "Mon, 1 Jun 2026\r\n 10:00:00 +0000", m_log));
  EXPECT_FALSE(email->addHeaderField("Bad: name", "v", m_log));
  EXPECT_FALSE(email->addHeaderField("Bad\r\nName", "v", m_log));
  std::vector<std::string> tags, dates;
  for (const MimeField& field : email->header().fields()) {
    if (field.name() == "X-Tag") tags.emplace_back(field.value());
    if (field.name() == "Date") dates.emplace_back(field.value());
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(email->header().fields()[0].name(), "X-First");
  EXPECT_EQ(dates, (std::vector<std::string>{"Mon, 1 Jun 2026 10:00:00 +0000"}));
  EXPECT_EQ(email->date().year, 2026);

  auto merge = Email2::createEmail(m_log);
  merge->addTo("", "{{user}}@x.org", m_log);
  merge->addTo("", "ANN@x.org", m_log);
  merge->addCc("", "{{evil}}", m_log);
  merge->addBcc("", "hidden@x.org", m_log);
  // The replacements are applied to the addresses when the recipients are asked for. The first
  // pair makes an address that equals a later one except for case, so that one is left out. The
  // second would break the SMTP command line, so its recipient is dropped and logged while the
  // others are still returned.
  const Email2::ReplacePairs pairs = {{"{{user}}", "ann"}, {"{{evil}}", "a@x.org>\r\nRCPT TO:<b@x.org"}};
  EXPECT_EQ(merge->getAllRecipientAddresses(pairs, m_log),
            (std::vector<std::string>{"ann@x.org", "hidden@x.org"}));
  EXPECT_TRUE(m_log.says("line break into a recipient"));
  std::vector<std::string> to;
  EXPECT_TRUE(merge->getAllRecipientAddressesA(1, to, {}, m_log));
  // This call reads only the To list and is given no pairs, so the placeholder stays as it was
  // entered.
  EXPECT_EQ(to, (std::vector<std::string>{"{{user}}@x.org", "ANN@x.org"}));
  EXPECT_EQ(merge->emitRecipientField(1, m_log), merge->getHeaderField("To"));
  // Kind 3 gives the Bcc list even though no message shows it, and a number beyond the three lists
  // gives an empty string.
  EXPECT_EQ(merge->emitRecipientField(3, m_log), "hidden@x.org");
  EXPECT_EQ(merge->emitRecipientField(4, m_log), "");
}

// Python's email reads the words of each form back as the same bytes in the same charset.
TEST_F(Email2Test, EncodesWordsAsTheCharsetExpects) {
  struct Case {
    // data holds bytes already in the named charset, and form says which of the two encoders the
    // case goes to.
    std::string data, charset, form;
  };
  // The literal after DF is split because the following "e" is a hex digit and would be read as
  // part of the escape. The Big5 character has 0x41 as its second byte, the code of "A", so a
  // two-byte character must not be parted there. An empty charset stands for utf-8.
  const std::vector<Case> cases = {
      {"hi there_=?", "utf-8", "Q"},
      {"Gr\xFC\xDF"
       "e",
       "iso-8859-1", "Q"},
      {"\xA7\x41", "big5", "B"},
      {"\xD0\xE9", "windows-1256", "B"},
      {"\xEF\xBB\xBFok", "UTF-8", "Q"},
      {"plain", "", "Q"},
  };
  // The pattern [(b, c)] accepts exactly one decoded piece, so a result that falls apart into
  // several words makes the program fail.
  std::string program =
      "import sys, email.header\nfor w in sys.argv[1:]:\n"
      "    [(b, c)] = email.header.decode_header(w)\n    print(b.hex(), c)\n";
  std::string words;
  for (const Case& c : cases) {
    const std::string word = c.form == "B" ? Email2::bEncodeWord(asBytes(c.data), c.charset)
                                           : Email2::qEncodeWord(asBytes(c.data), c.charset);
    // The quotes keep the shell from treating the question marks of an encoded word as a file name
    // pattern.
    words += " '" + word + "'";
  }
  const std::string read = test::runPeer("python3 -c \"" + program + "\"" + words);
  std::string expected;
  for (const Case& c : cases) {
    // The encoders drop a leading byte order mark, so the expected bytes start after its three
    // bytes.
    const std::string_view bytes =
        c.data.starts_with("\xEF\xBB\xBF") ? std::string_view{c.data}.substr(3) : c.data;
    expected += hexOf(bytes) + " " + toLowerAscii(c.charset.empty() ? "utf-8" : c.charset) + "\n";
  }
  EXPECT_EQ(read, expected);
  EXPECT_EQ(Email2::qEncodeWord(asBytes("\xEF\xBB\xBF"), "utf-8"), "");
  EXPECT_EQ(Email2::qEncodeWord({}, "utf-8"), "");
}

// A message that is too deep to be written whole, made so past the checks of the members, fails every writer
// rather than go out cut.
TEST_F(Email2Test, AWriterThatCannotWriteAPartWholeFails) {
  // The innermost part is binary and holds a lone CR and a lone LF, so it cannot be rebuilt from
  // lines without changing it.
  std::string message =
      "From: x@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=bin\r\n\r\n--bin\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
      "binary\r\n\r\nA\rB\nC\r\n--bin--\r\n";
  // Each round wraps the message as an attachment of a new one with its own boundary, which gives
  // 33 levels of nesting.
  for (int level = 1; level <= 33; ++level) {
    const std::string boundary = "b" + std::to_string(level);
    message =
        "From: x@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=" + boundary +
        "\r\n\r\n--" + boundary + "\r\nContent-Type: message/rfc822\r\n\r\n" + message + "\r\n--" + boundary +
        "--\r\n";
  }
  // The part has no header of its own, so under multipart/mixed it is plain text and the nested
  // messages in it are only characters. That is why the first getMime succeeds.
  const std::string top =
      "From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=zz\r\n\r\n--zz\r\n\r\n" +
      message + "\r\n--zz--\r\n";
  auto email = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes(top), true, m_log);
  ASSERT_TRUE(email);
  ASSERT_TRUE(email->getMime(m_log));
  // In multipart/digest a part without a Content-Type is a message by default. The same text
  // therefore turns into a message with 33 more inside it, and the kept boundary still fits the
  // parts.
  email->setContentTypeParams({.contentType = "multipart/digest", .boundary = "zz"}, m_log);
  EXPECT_FALSE(email->getMime(m_log));
  EXPECT_FALSE(email->getSmtpData(m_log));
  std::string out = "kept?";
  EXPECT_FALSE(email->assembleMimeBody(out, {}, m_log));
  // This failure comes while the parts are being written, so the string is emptied and not left
  // holding half a message. The refusal of a bad sender leaves it untouched.
  EXPECT_EQ(out, "");
}

TEST_F(Email2Test, SetsTransferEncodingsDeepAndFixesTheHtmlMetaCharset) {
  auto email = newEmail();
  email->addAlternativeBody(DataBuffer{asBytes("text")}, true, "text/plain", m_log);
  email->addDataAttachment("a.png", "image/png", 0, asBytes("png"), m_log);
  email->setTransferEncodingDeep("8bit", m_log);
  EXPECT_EQ(email->transferEncoding(), "8bit");
  // The message reports the encoding it was given, but as an enclosure it writes no such field.
  // The text part below does.
  EXPECT_EQ(email->header().getMimeFieldUtf8("Content-Transfer-Encoding"), std::nullopt);
  const Email2* plain = email->findBodyPart("text/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->header().getMimeFieldUtf8("Content-Transfer-Encoding"), "8bit");
  // The picture keeps base64: its bytes are not text lines, and 8bit would not carry them whole.
  EXPECT_EQ(email->getAttachments(m_log)[0]->transferEncoding(), "base64");

  auto html = Email2::createEmail(m_log);
  // Without an HTML body there is nothing to correct, and the result says so.
  EXPECT_FALSE(html->fixHtmlMetaCharset(m_log));
  html->common()->m_charset.setByCodePage(28591);
  const std::string page = "<html><head><meta charset=\"utf-8\"></head><body>x</body></html>";
  auto* part = html->getPart(0);
  EXPECT_EQ(part, nullptr);
  // This turns the message itself into the HTML entity, with no sub-parts, so the page set next is
  // the body that is corrected.
  html->setContentTypeParams({.contentType = "text/html"}, m_log);
  html->setBodyBytes(asBytes(page));
  EXPECT_TRUE(html->fixHtmlMetaCharset(m_log));
  const std::string fixed{html->body().text()};
  // The page claims utf-8, but the message charset was set to code page 28591, which is
  // iso-8859-1. The tag has to follow the message, or a reader would decode the page wrongly.
  EXPECT_TRUE(containsSubstringNoCase(fixed, "iso-8859-1")) << fixed;
  EXPECT_FALSE(containsSubstringNoCase(fixed, "utf-8")) << fixed;
}

// Files that Python uuencodes become attachments, and an HTML file the HTML alternative.
TEST_F(Email2Test, SplitsTextWithUuencodedFiles) {
  const DataBuffer binary = test::patternBytes(700, 9);
  // A uuencoded line carries at most 45 bytes, hence the step. b2a_uu ends its line in LF, which
  // is stripped so that CRLF can follow. The backtick is written as \x60 because a literal one
  // inside double quotes would start a command in the shell.
  const std::string encode =
      "python3 -c \"import sys, binascii\nd = bytes.fromhex(sys.argv[2])\n"
      "print('begin 644 ' + sys.argv[1], end='\\r\\n')\n"
      "for i in range(0, len(d), 45): print(binascii.b2a_uu(d[i:i+45]).decode().rstrip('\\n'), "
      "end='\\r\\n')\n"
      "print('\\x60\\r\\nend', end='\\r\\n')\" ";
  const std::string html = "<p>page</p>";
  const std::string text =
      "Before the files.\r\n" + test::runPeer(encode + "data.bin " + toHexLower(binary.view())) +
      "Between them.\r\n" + test::runPeer(encode + "page.htm " + hexOf(html)) + "After.\r\n";
  auto email = newEmail();
  ASSERT_TRUE(Email2::setBodyWithUuencodedParts(asBytes(text), *email, m_log));
  std::string plain;
  ASSERT_TRUE(email->getPlainTextBody(plain)) << email->getMime(m_log).value();
  // The pieces of text around the two files are joined in order, and the line break after the last
  // one is dropped.
  EXPECT_EQ(plain, "Before the files.\r\nBetween them.\r\nAfter.");
  std::string page;
  ASSERT_TRUE(email->getHtmlBody(page));
  EXPECT_TRUE(containsSubstring(page, html)) << page;
  const std::vector<Email2*> attachments = email->getAttachments(m_log);
  // Only the binary file is left as an attachment, since the page has become the HTML body.
  ASSERT_EQ(attachments.size(), 1U);
  EXPECT_EQ(attachments[0]->filename(), "data.bin");
  EXPECT_EQ(attachments[0]->body(), binary);

  // Text that merely looks like a block changes nothing.
  auto unchanged = newEmail();
  const std::string before = unchanged->getMime(m_log).value().substr(200);
  EXPECT_FALSE(
      Email2::setBodyWithUuencodedParts(asBytes("begin 644 x.txt\r\nnot uuencoded\r\n"), *unchanged, m_log));
  // The first 200 characters are left out on both sides, so the comparison covers the remainder of
  // the message.
  EXPECT_EQ(unchanged->getMime(m_log).value().substr(200), before);
}

// The MHT copy keeps what the page refers to, and a plain-text body becomes escaped, preformatted HTML.
TEST_F(Email2Test, ClonesToAnMhtReadyCopy) {
  auto email = newEmail();
  std::string type = "text/plain";
  email->setBody(DataBuffer{asBytes("a <script>x</script> & b\n")}, true, type, m_log);
  const auto copy = email->cloneToMht2("", m_log);
  ASSERT_TRUE(copy);
  std::string html;
  ASSERT_TRUE(copy->getHtmlBody(html));
  // The single LF of the source becomes CRLF, and the markup characters are escaped so that the
  // text shows as it was typed.
  EXPECT_TRUE(containsSubstring(html, "<pre>a &lt;script&gt;x&lt;/script&gt; &amp; b\r\n</pre>")) << html;
  // The META tag agrees with the charset the page goes out in.
  EXPECT_TRUE(containsSubstringNoCase(html, "charset=" + std::string{copy->common()->m_charset.getName()}))
      << html;
  std::string plain;
  // The original keeps its plain-text body, so the conversion took place on the copy alone.
  EXPECT_TRUE(email->getPlainTextBody(plain));

  auto alternative = newEmail();
  alternative->addAlternativeBody(DataBuffer{asBytes("only text")}, true, "text/plain", m_log);
  alternative->addDataAttachment("kept.pdf", "application/pdf", 0, asBytes("%PDF"), m_log);
  alternative->addDataAttachment("dropped.pdf", "application/pdf", 0, asBytes("%PDF"), m_log);
  // Of the two PDFs only this one gets the Content-ID that the page passed to cloneToMht2 refers
  // to, which decides which of them stays in the copy.
  alternative->getAttachments(m_log)[0]->setContentId("<kept@x>", m_log);
  const auto mht = alternative->cloneToMht2("<img src=\"cid:kept@x\">", m_log);
  ASSERT_TRUE(mht);
  const std::vector<Email2*> left = mht->getAttachments(m_log);
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0]->filename(), "kept.pdf");
  // The unreferenced PDF is dropped from the copy only, and the original still has both.
  EXPECT_EQ(alternative->getAttachments(m_log).size(), 2U);
}

}  // namespace
}  // namespace quorvan

namespace quorvan {
namespace {

// openssl smime verifies and decrypts what the e-mail object signs and encrypts.
class Email2SmimeTest : public testing::Test {
protected:
  void SetUp() override {
    const std::string key = m_folder / "key.pem";
    const std::string cert = m_folder / "cert.pem";
    // With -nodes the key is stored without a passphrase, so openssl can read it later without
    // asking. The certificate is self-signed and its e-mail address is the one the message is sent
    // from.
    test::runPeer(
        "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=zoe/emailAddress=zoe@example.org -days 2 "
        "-keyout " +
        key + " -out " + cert + " 2>/dev/null");
    // The PKCS #12 file bundles the key with the certificate. Signing needs both, and loading it
    // into m_certs is what lets the calls below find them.
    test::runPeer("openssl pkcs12 -export -inkey " + key + " -in " + cert + " -passout pass:pw -out " +
                  (m_folder / "id.pfx"));
    m_certs = makeRef<SystemCerts>();
    m_cert = m_certs->addPfxSource(asBytes(m_folder.read("id.pfx")), "pw", m_log);
    ASSERT_TRUE(m_cert) << m_log.text();

    m_email = Email2::createEmail(m_log);
    m_email->setHeaderField("From", "Zoë <zoe@example.org>", m_log);
    m_email->addTo("Bob", "bob@example.org", m_log);
    m_email->setHeaderField("Subject", "Signed", m_log);
    m_email->setHeaderField("Disposition-Notification-To", "zoe@example.org", m_log);
    // The trailing blank, the line that begins with "From " and the lone dot are what mail
    // transport may alter. A signature covers exact bytes, so the signed form has to encode such
    // places.
    m_email->addAlternativeBody(DataBuffer{asBytes("Grüße, trailing blank \r\nFrom the start\r\n.\r\n")},
                                true, "text/plain", m_log);
    m_email->addDataAttachment("data.bin", "", 0, test::patternBytes(5000, 9).view(), m_log);
  }

  // The message goes through a file, and the error text of openssl is discarded so that only the
  // verified or decrypted content is returned.
  std::string openssl(const std::string& arguments, const std::string& mime) {
    return test::runPeer("openssl " + arguments + " -in " + m_folder.write("smime.eml", mime) +
                         " 2>/dev/null");
  }

  test::TempFolder m_folder;
  test::TestLog m_log;
  Ref<SystemCerts> m_certs;
  Ref<Certificate> m_cert;
  std::unique_ptr<Email2> m_email;
  _clsCades m_cades;
};

TEST_F(Email2SmimeTest, SignsSoThatOpensslVerifies) {
  // The Content-Type is written anew with the boundary the message already has, since another one
  // would no longer match its parts, and with a micalg parameter added.
  m_email->setHeaderField(
      "Content-Type",
      "multipart/mixed; boundary=\"" + m_email->contentTypeParams().m_boundary + "\"; micalg=sha256", m_log);
  const auto detached = m_email->createMultipartSigned({}, m_cades, *m_certs, m_log);
  ASSERT_TRUE(detached) << m_log.text();
  const std::string mime = detached->getMime(m_log).value();
  EXPECT_TRUE(detached->header().hasField("Subject"));
  // The subject is needed on the outer message, while the request for a receipt is left off it.
  EXPECT_FALSE(detached->header().hasField("Disposition-Notification-To"));
  EXPECT_EQ(detached->getHeaderField("X-MS-Has-Attach"), "yes");
  // -noverify skips only the check of the certificate chain, which a self-signed certificate would
  // fail. The signature over the content is still checked.
  const std::string content = openssl("smime -verify -noverify", mime);
  // The letter F at the start of the line is sent as =46, its ASCII code in hex, so a mail program
  // that changes lines beginning with "From " does not break the signature.
  EXPECT_TRUE(containsSubstring(content, "=46rom the start")) << content;

  std::string tampered = mime;
  ASSERT_TRUE(replaceFirstOccurrence(tampered, "trailing blank", "trailing blanK"));
  // A single changed letter must make openssl exit with an error. Its status is wanted here and
  // not its output, so the command is run directly.
  EXPECT_NE(std::system(("openssl smime -verify -noverify -in " + m_folder.write("bad.eml", tampered) +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);

  const auto opaque = m_email->createSignedData({}, m_cades, *m_certs, m_log);
  ASSERT_TRUE(opaque) << m_log.text();
  // In this form the content lies inside the signature structure, so openssl has to take it out
  // before it can show the same line.
  EXPECT_TRUE(containsSubstring(openssl("smime -verify -noverify", opaque->getMime(m_log).value()),
                                "=46rom the start"));
}

TEST_F(Email2SmimeTest, EncryptsSoThatOpensslDecrypts) {
  // No certificate is known for the recipient, so encryption fails and returns no message instead
  // of one that is not encrypted.
  const auto encrypted = m_email->createPkcs7Mime({}, *m_certs, m_log);
  ASSERT_FALSE(encrypted);
  EXPECT_TRUE(m_log.says("NoCertificateFound"));

  // RSA-OAEP needs the CMS command; PKCS #1 v1.5 key transport is what "smime" reads.
  m_email->common()->m_encryptCerts = {m_cert};
  for (const bool noOaep : {false, true}) {
    const auto enveloped = m_email->createPkcs7Mime({.noOaep = noOaep}, *m_certs, m_log);
    ASSERT_TRUE(enveloped) << m_log.text();
    const std::string command = noOaep ? "smime" : "cms";
    const std::string content =
        openssl(command + " -decrypt -inkey " + (m_folder / "key.pem"), enveloped->getMime(m_log).value());
    // What openssl returns is again a MIME entity, so it is parsed as a message to compare the
    // body and the attachment byte for byte.
    const auto inner = Email2::createFromMimeText(makeRef<_qvEmailCommon>(), content, false, m_log);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(inner->findBodyPart("text/plain"));
    EXPECT_EQ(inner->findBodyPart("text/plain")->body().text(),
              "Grüße, trailing blank \r\nFrom the start\r\n.\r\n");
    EXPECT_EQ(inner->getAttachments(m_log).at(0)->body(), test::patternBytes(5000, 9));
  }
}

TEST_F(Email2SmimeTest, EncryptsEveryBodyOrNone) {
  // The whole written text is the reference, so these comparisons rely on getMime giving the same
  // boundaries, date and Message-ID each time.
  const std::string before = m_email->getMime(m_log).value();
  _qvSymSettings settings{CipherMode::Cbc, test::patternBytes(16, 5).view(),
                          test::patternBytes(16, 6).view()};
  ASSERT_TRUE(m_email->email_aesEncrypt(CipherId::Aes, settings, m_log));
  EXPECT_NE(m_email->getMime(m_log).value(), before);

  // A wrong key fails at the first body, and leaves every body encrypted as it was.
  const std::string encrypted = m_email->getMime(m_log).value();
  // GCM compares an authentication tag, so a wrong key is noticed for certain. CBC has only its
  // padding to go by, which can look right by chance.
  _qvSymSettings wrong{CipherMode::Gcm, test::patternBytes(16, 7).view()};
  EXPECT_FALSE(m_email->email_aesDecrypt(CipherId::Aes, false, wrong, m_log));
  EXPECT_EQ(m_email->getMime(m_log).value(), encrypted);

  // The settings used for encryption still work after the failed attempt, which shows that no body
  // was altered by it.
  ASSERT_TRUE(m_email->email_aesDecrypt(CipherId::Aes, false, settings, m_log));
  EXPECT_EQ(m_email->getMime(m_log).value(), before);
}

}  // namespace
}  // namespace quorvan
