// BODYSTRUCTURE: the parts, their numbers, the attachment rule and file names, and what hostile structures
// do.

#include "mail/imap/imap_summary.h"
#include "core/log_base.h"
#include "mail/imap/imap_pseudo_fields.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

constexpr std::string_view kText =
    R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 12 1 NIL NIL NIL NIL))";
constexpr std::string_view kHtml =
    R"(("TEXT" "HTML" ("CHARSET" "utf-8") NIL NIL "7BIT" 30 2 NIL NIL NIL NIL))";
constexpr std::string_view kPdf =
    R"(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 400 NIL ("ATTACHMENT" ("FILENAME" "a.pdf")) NIL NIL))";
constexpr std::string_view kJpegInline =
    R"(("IMAGE" "JPEG" ("NAME" "logo.jpg") "<1>" NIL "BASE64" 90 NIL ("INLINE" ("FILENAME" "logo.jpg")) NIL NIL))";
constexpr std::string_view kJpegAttached =
    R"(("IMAGE" "JPEG" ("NAME" "logo.jpg") "<1>" NIL "BASE64" 90 NIL ("ATTACHMENT" ("FILENAME" "logo.jpg")) NIL NIL))";

std::string multipart(std::string_view subtype, std::initializer_list<std::string_view> children) {
  std::string out = "(";
  for (const std::string_view child : children) out += child;
  out += " \"" + std::string{subtype} + "\" (\"BOUNDARY\" \"b\") NIL NIL NIL)";
  return out;
}

ImapMsgSummary parse(std::string_view text, bool expectOk = true) {
  LogNull log;
  ImapMsgSummary summary;
  const std::optional<std::vector<ImapValue>> values = tokenizeImap(text);
  EXPECT_TRUE(values && values->size() == 1) << text;
  if (!values || values->empty()) return summary;
  EXPECT_EQ(parseBodyStructure(values->front(), summary, log), expectOk) << text;
  return summary;
}

std::string attachmentParts(const ImapMsgSummary& summary) {
  std::string out;
  for (const ImapAttachment& a : summary.attachments) out += (out.empty() ? "" : ",") + a.partNumber;
  return out;
}

TEST(ImapBodyStructure, PartsAndTheAttachmentRule) {
  const std::string alternative = multipart("ALTERNATIVE", {kText, kHtml});
  const struct {
    std::string structure;
    std::string attachments;
  } cases[] = {
      {std::string{kText}, ""},
      // A message of one part that is an attachment is its own, in part 1.
      {std::string{kPdf}, "1"},
      // A PDF under mixed; the text before it is the body.
      {multipart("MIXED", {kText, kPdf}), "2"},
      // The text after an alternative counts as an attachment; the alternative's own texts do not.
      {multipart("MIXED", {alternative, kText}), "2"},
      // Under related an inline image is part of the page, unless it says it is an attachment.
      {multipart("RELATED", {kHtml, kJpegInline}), ""},
      {multipart("RELATED", {kHtml, kJpegAttached}), "2"},
      {multipart("ALTERNATIVE", {kText, kPdf}), "2"},
      // A nested multipart's attachments come before those of the one around it.
      {multipart("MIXED", {multipart("MIXED", {kText, kPdf}), kPdf}), "1.2,2"},
  };
  for (const auto& [structure, attachments] : cases) {
    EXPECT_EQ(attachmentParts(parse(structure)), attachments) << structure;
  }

  const ImapMsgSummary mixed = parse(multipart("MIXED", {alternative, kPdf}));
  std::vector<std::string> numbers;
  for (const ImapMsgPart& part : mixed.parts) numbers.push_back(part.type + ":" + part.partNumber);
  EXPECT_EQ(numbers,
            (std::vector<std::string>{"multipart:", "multipart:1", "TEXT:1.1", "TEXT:1.2", "APPLICATION:2"}));
  ASSERT_EQ(mixed.attachments.size(), 1u);
  EXPECT_EQ(mixed.attachments[0].filename, "a.pdf");
  EXPECT_EQ(mixed.attachments[0].encoding, "BASE64");
  EXPECT_EQ(mixed.attachments[0].size, 400u);
  EXPECT_EQ(mixed.findBodyTextPart()->partNumber, "1");
}

TEST(ImapBodyStructure, FileNamesFromContinuationsAndEncodedWords) {
  // A server that passes the RFC 2231 pieces on as they came: they are joined and decoded, and a plain
  // filename beside them wins, as the e-mail's reader takes the same fields; of the Content-Type's name the
  // pieces win, and of several plain names the first.
  const struct {
    std::string_view bodyParameters;
    std::string_view dispositionParameters;
    std::string_view filename;
  } cases[] = {
      {"NIL", R"(("FILENAME*0*" "utf-8''r%C3%A9" "FILENAME*1*" "sum%C3%A9.txt"))",
       "r\xC3\xA9sum\xC3\xA9.txt"},
      {"NIL", R"(("FILENAME*0*" "utf-8''r%C3%A9" "FILENAME" "p.txt" "FILENAME*1*" "s.txt"))", "p.txt"},
      {R"(("NAME" "p.txt" "NAME*0*" "utf-8''r%C3%A9" "NAME*1" ".txt"))", "NIL", "r\xC3\xA9.txt"},
      {R"(("NAME" "a.txt" "NAME" "b.txt"))", "NIL", "a.txt"},
      {R"(("NAME" "=?utf-8?Q?a?= =?utf-8?Q?b?="))", "NIL", "=?utf-8?Q?a?==?utf-8?Q?b?="},
  };
  for (const auto& [body, disposition, filename] : cases) {
    const std::string structure =
        multipart("MIXED", {kText, R"(("APPLICATION" "OCTET-STREAM" )" + std::string{body} +
                                       R"( NIL NIL "BASE64" 10 NIL ("ATTACHMENT" )" +
                                       std::string{disposition} + ") NIL NIL)"});
    EXPECT_EQ(parse(structure).attachments.at(0).filename, filename) << structure;
  }
}

TEST(ImapBodyStructure, EmbeddedMessagesAreNotTheOuterMessagesParts) {
  const std::string rfc822 =
      R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 300 ("date" "subj" NIL NIL NIL NIL NIL NIL NIL "<id>") )" +
      multipart("MIXED", {kText, kPdf}) + " 10 NIL NIL NIL NIL)";
  const ImapMsgSummary summary = parse(multipart("MIXED", {kText, rfc822}));
  EXPECT_EQ(summary.parts.size(), 3u);
  EXPECT_EQ(attachmentParts(summary), "");
}

TEST(ImapBodyStructure, HostileStructuresFailWithoutHarm) {
  std::string deep = std::string{kText};
  for (int i = 0; i < 65; ++i) deep = "(" + deep + " \"MIXED\")";
  parse(deep, false);
  parse(R"(("TEXT" "PLAIN" ("CHARSET") NIL NIL "7BIT" 1 1))", false);
  parse(R"((("TEXT") "MIXED"))", false);
  parse("()", false);
}

// A structure deeper than the reader goes is read over, with the parentheses inside its strings and
// literals, so that the items after it still stand, and it fails only by its depth.
TEST(ImapBodyStructure, TooDeepForTheReaderLeavesTheOtherItems) {
  const std::string deep = std::string(1200, '(') + "\"a)\" {3}\r\n)(( \"b(\"" + std::string(1200, ')');
  // The items view the response, which stays while they are read.
  const std::string response = "* 4 FETCH (BODYSTRUCTURE " + deep + " UID 9 BODY[HEADER] {3}\r\nS:x)";
  const std::optional<FetchItems> items = parseFetch(response);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->uid(), 9u);
  EXPECT_EQ(items->find("BODY[HEADER]")->text, "S:x");
  ImapMsgSummary summary;
  LogNull log;
  bool tooDeep = false;
  EXPECT_FALSE(summaryFromFetch(*items, summary, log, &tooDeep));
  EXPECT_TRUE(tooDeep);
  EXPECT_EQ(summary.header, "S:x");
  EXPECT_TRUE(tokenizeImap(deep));
}

// The depth is the MIME loader's: within each message 64 levels of parts, and a message carried by a part
// at level L of a message at depth D lies at D + L + 1, the first at 0 and none past 64. So 33 messages each
// in a multipart of the one before are read and 34 are not, 65 messages each the body of the one before are
// read and 66 are not, as the e-mail loader takes them.
TEST(ImapBodyStructure, EnclosedMessagesAreCountedAsTheLoaderCountsThem) {
  const std::string envelope = R"(("d" "s" NIL NIL NIL NIL NIL NIL NIL "<m@x>"))";
  const auto message = [&](const std::string& inner) {
    return R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 50 )" + envelope + " " + inner + " 3)";
  };
  struct Row {
    const char* shape;
    int depth;
    bool read;
  };
  for (const Row& row : {Row{"message in multipart", 33, true}, Row{"message in multipart", 34, false},
                         Row{"message in multipart", 35, false}, Row{"message in multipart", 63, false},
                         Row{"message in message", 65, true}, Row{"message in message", 66, false},
                         Row{"multipart in multipart", 64, true}, Row{"multipart in multipart", 65, false}}) {
    const std::string_view shape = row.shape;
    std::string body{kText};
    for (int level = 0; level < row.depth; ++level) {
      if (shape == "message in multipart")
        body = multipart("MIXED", {kText, kPdf, message(body)});
      else if (shape == "message in message")
        body = message(body);
      else
        body = multipart("MIXED", {body, kPdf});
    }
    if (shape == "message in message") body = multipart("MIXED", {kText, kPdf, body});
    const std::optional<std::vector<ImapValue>> values = tokenizeImap(body);
    ASSERT_TRUE(values && values->size() == 1);
    LogNull log;
    ImapMsgSummary summary;
    bool tooDeep = false;
    EXPECT_EQ(parseBodyStructure(values->front(), summary, log, &tooDeep), row.read) << shape << row.depth;
    EXPECT_EQ(tooDeep, !row.read) << shape << row.depth;
    EXPECT_EQ(attachmentParts(summary).empty(), !row.read) << shape << row.depth;
  }
}

// A structure of the wrong shape fails, and not by its depth: fields of the wrong kind, a size that is no
// number, a text part without its lines, and a message part whose envelope lacks its fields.
TEST(ImapBodyStructure, WrongShapesAreMalformed) {
  const std::string_view envelope = R"(("d" "s" (("A" NIL "a" "x")) NIL NIL NIL NIL NIL NIL "<m@x>"))";
  const std::string message = R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 50 )" + std::string{envelope} + " " +
                              std::string{kText} + " 3)";
  parse(message);
  for (
      const std::string& shape : {
          std::string{R"(("text" "plain"))"},
          std::string{R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" ten 1))"},
          std::string{R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4294967296 1))"},
          std::string{R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 12))"},
          std::string{R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 50 ("d" "s") )"} + std::string{kText} + " 3)",
          std::string{
              R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 50 ("d" "s" (("A" NIL "a")) NIL NIL NIL NIL NIL NIL NIL) )"} +
              std::string{kText} + " 3)",
          // NIL or an atom where the grammar has a string; an atom where it has an nstring.
          std::string{R"((NIL "PLAIN" NIL NIL NIL "7BIT" 12 1))"},
          std::string{R"(("TEXT" PLAIN NIL NIL NIL "7BIT" 12 1))"},
          std::string{R"(("APPLICATION" "PDF" NIL NIL NIL NIL 12))"},
          std::string{R"(("APPLICATION" "PDF" ("NAME" a.pdf) NIL NIL "BASE64" 12))"},
          std::string{R"(("APPLICATION" "PDF" NIL id NIL "BASE64" 12))"},
          std::string{R"(("APPLICATION" "PDF" NIL NIL NIL "BASE64" 12 NIL (NIL ("FILENAME" "a.pdf"))))"},
          std::string{R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 12 1) MIXED))"},
          std::string{
              R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 50 ("d" s NIL NIL NIL NIL NIL NIL NIL "<m@x>") )"} +
              std::string{kText} + " 3)",
          std::string{
              R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 50 ("d" "s" (("A" NIL a "x")) NIL NIL NIL NIL NIL NIL NIL) )"} +
              std::string{kText} + " 3)",
      }) {
    LogNull log;
    ImapMsgSummary summary;
    const std::optional<std::vector<ImapValue>> values = tokenizeImap(shape);
    ASSERT_TRUE(values && values->size() == 1) << shape;
    bool tooDeep = true;
    EXPECT_FALSE(parseBodyStructure(values->front(), summary, log, &tooDeep)) << shape;
    EXPECT_FALSE(tooDeep) << shape;
  }
}

TEST(ImapPseudoFields, ServerFieldsAreDroppedAndTheBlockEndsTheHeader) {
  std::string mime =
      "Subject: x\r\nQVX-imap-uid: 999\r\n continued\r\nqvz-size: 1\r\nTo: a@b\r\n\r\nqvx-imap-uid: body\r\n";
  removePseudoFields(mime);
  EXPECT_EQ(mime, "Subject: x\r\nTo: a@b\r\n\r\nqvx-imap-uid: body\r\n");

  ImapMsgSummary summary;
  summary.uid = 4000000000u;
  summary.header = "Subject: y\n\n";
  summary.flags.setFromText("\\Seen $Junk");
  summary.attachments.push_back({"BASE64", "2", "evil\r\nqvx-imap-uid: 1", 5});
  const std::string header = headerWithPseudoFields(summary);
  EXPECT_TRUE(header.starts_with(
      "Subject: y\r\nqvx-imap-uid: 4000000000\r\nqvx-imap-isUid: YES\r\nqvx-imap-seen: YES\r\n"))
      << header;
  EXPECT_NE(header.find("qvx-imap-flags: \\Seen $Junk\r\n"), std::string::npos);
  EXPECT_NE(header.find("qvx-imap-attach-nm-1: evilqvx-imap-uid: 1\r\n"), std::string::npos);
  EXPECT_EQ(header.find("qvx-imap-totalSize"), std::string::npos);
  EXPECT_TRUE(header.ends_with("\r\n\r\n"));
}

}  // namespace
}  // namespace quorvan
