#include "mime/mime_header.h"

#include <algorithm>
#include <functional>

#include "core/split.h"
#include "docmodel/xml/tree_node.h"
#include "mime/email_address.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

using namespace codepage;

class MimeHeaderTest : public testing::Test {
protected:
  std::string written(int codePage = kUtf8) { return m_header.getMimeHeader({}, codePage, m_log).value(); }

  test::TestLog m_log;
  MimeHeader m_header{{.m_emailMode = true}};
};

TEST_F(MimeHeaderTest, ReadsUntidyHeaders) {
  // The fields that are read go out as they came, with CR LF line ends, and read unfolded.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"From me\nA: 1\n\t2\nnonsense\nB:3\n\nC: body\r\nD: 4\r\n\r\n", "A: 1\r\n\t2\r\nB:3", "1\t2"},
      {"A: 1\rB: 2\r\rC: body", "A: 1\r\nB: 2", "1"},
      {"Content-Type: a/b\r\nA: 1\r\nContent-Type: c/d", "Content-Type: c/d\r\nA: 1", "1"},
      {"Content-Type: a/b\r\nA: 1\r\nContent-Type:\r\n\r\n", "A: 1", "1"},
      {"A:\t 1 \r\n  2  ", "A:\t 1 \r\n  2  ", "1   2"},
  };
  for (const auto& [text, expected, value] : cases) {
    m_header.loadMimeHeaderText(text, {}, m_log);
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(m_header.getMimeFieldUtf8("A"), value);
  }
}

// A field that a setter makes again, or whose line no reader may take, is written as any made field is.
TEST_F(MimeHeaderTest, WritesReceivedFieldsAsTheyCameUntilTheyAreSet) {
  const std::string longWord(1000, 'x');
  m_header.loadMimeHeaderText("Subject: a\r\n\tb\r\nX-Long: " + longWord +
                                  " y\r\nX-Two: " + std::string(60, 'w') + "\r\n " + longWord + "\r\n\r\n",
                              {}, m_log);
  const std::string text = written();
  EXPECT_TRUE(text.starts_with("Subject: a\r\n\tb\r\nX-Long: "));
  for (const std::string_view line : split(text, '\n')) EXPECT_LE(line.size(), 999u);
  ASSERT_TRUE(m_header.replaceMimeField("Subject", "a b", {}, m_log));
  EXPECT_TRUE(written().starts_with("Subject: a b\r\nX-Long: "));
}

TEST_F(MimeHeaderTest, DetectsTheCharset) {
  const std::tuple<std::string_view, std::string_view, int> cases[] = {
      {"S: caf\xE9", "café", kAnsi},
      {"S: café", "café", kUtf8},
      {"S: =?iso-8859-1?Q?caf=E9?=", "café", kLatin1},
      {"S: \xE4\xE0\r\nT: windows-1251", "да", 1251},
      {"S: \x93\xFA\r\n\r\ncharset=Shift_JIS", "日", kShiftJis},
      {"S: \x1B$BF|\x1B(B", "日", kUtf8},
  };
  for (const auto& [text, value, codePage] : cases) {
    m_header.loadMimeHeaderText(text, {}, m_log);
    EXPECT_EQ(m_header.getMimeFieldUtf8("s"), value);
    EXPECT_EQ(m_header.getHeaderCodePage(), codePage) << value;
  }
}

TEST_F(MimeHeaderTest, WritesValues) {
  const std::tuple<std::string_view, std::string_view, int, std::string_view> cases[] = {
      {"Subject", "é", kUtf8, "=?utf-8?B?w6k=?="},
      {"Subject", "é", kAnsi, "=?windows-1252?Q?=E9?="},
      {"Subject", "ł", kAnsi, "=?iso-8859-2?Q?=B3?="},
      {"Subject", "日", kAnsi, "=?utf-8?Q?=E6=97=A5?="},
      {"Content-Type", R"(a/b; charset="utf-8"; n=a@b; q="x\"y")", kUtf8,
       R"(a/b; charset=utf-8; n="a@b"; q="x\"y")"},
      {"Content-Type", R"(a/b; name="=?utf-8?Q?x=22=3B_evil=3D=22y?=")", kUtf8,
       R"(a/b; name="x\"; evil=\"y")"},
      // Only a file name is read as encoded words; any other parameter, and an identifier, stand as given.
      {"Content-Type", R"(a/b; n="=?utf-8?Q?x=22=3B_evil=3D=22y?=")", kUtf8,
       R"(a/b; n="=?utf-8?Q?x=22=3B_evil=3D=22y?=")"},
      {"Content-ID", "<=?utf-8?Q?x?=@y>", kUtf8, "<=?utf-8?Q?x?=@y>"},
      {"Content-Disposition", R"(inline; filename*0="=?utf-8?B?QUJD?="; filename*1="=?utf-8?B?REVG?=")",
       kUtf8, "inline; filename=ABCDEF;"},
      {"Content-Location", "http://x.org/?a=b/c", kUtf8, "http://x.org/?a=b/c"},
  };
  for (const auto& [name, value, codePage, expected] : cases) {
    MimeField field;
    ASSERT_TRUE(field.mfSetContents(name, value, {}, m_log));
    EXPECT_EQ(field.emitMfEncodedValue(codePage, {}, m_log).value(), expected);
  }
}

TEST_F(MimeHeaderTest, NoInputAddsAField) {
  for (const auto name : {"A\r\nBcc", "A: b", " "}) EXPECT_FALSE(m_header.appendMimeField(name, "x", m_log));

  // A break that an encoded word gives is written within the field; a raw one refuses the header.
  for (const auto name : {"Subject", "To", "From", "Content-Type", "Received"}) {
    m_header.appendMimeField(name, "=?utf-8?Q?a=0D=0ABcc:_e@f?=", m_log);
  }
  for (const int codePage : {kUtf8, kUsAscii, kIso2022Jp, kAnsi}) {
    MimeHeader reread;
    reread.loadMimeHeaderText(written(codePage) + "\r\nLast: 1", {}, m_log);
    EXPECT_FALSE(reread.hasField("Bcc")) << codePage;
    EXPECT_TRUE(reread.hasField("Last")) << codePage;
  }
  for (const auto name : {"Subject", "To", "From", "Content-Type", "Received"}) {
    for (const auto value : {"a@b\r\nBcc: e@f", "?Q? é\nBcc: e@f"}) {
      MimeHeader header{{.m_emailMode = true}};
      ASSERT_TRUE(header.appendMimeField(name, value, m_log));
      EXPECT_FALSE(header.getMimeHeader({}, kUtf8, m_log)) << name << value;
    }
  }
}

// A made field whose value holds a line break other than a fold, or a NUL, is refused where it is written, on
// every way a field is made; a received one, read from text whose lines it cannot hold, is written as read.
TEST_F(MimeHeaderTest, RefusesAMadeFieldWithABrokenLineWhereItIsWritten) {
  const std::string_view broken[] = {
      "a\r\nBcc: x@y", "a\nB: c", "a\rB: c", "\r\nB: c", std::string_view{"a\0b", 3},
      "a\r\n\r\nbody", "a\r\n",   "a\r\nB"};
  using Make = std::function<bool(MimeHeader&, std::string_view, LogBase&)>;
  const std::pair<std::string_view, Make> ways[] = {
      {"replace",
       [](MimeHeader& h, std::string_view v, LogBase& log) { return h.replaceMimeFieldUtf8("X-A", v, log); }},
      {"append",
       [](MimeHeader& h, std::string_view v, LogBase& log) { return h.appendMimeField("X-A", v, log); }},
      {"address",
       [](MimeHeader& h, std::string_view v, LogBase& log) { return h.appendMimeField("To", v, log); }},
      {"parameter",
       [](MimeHeader& h, std::string_view v, LogBase& log) {
         return h.replaceMimeFieldUtf8("Content-Disposition",
                                       "attachment; filename=\"" + std::string{v} + '"', log);
       }},
      {"at", [](MimeHeader& h, std::string_view v,
                LogBase& log) { return h.replaceMimeFieldAt("X-A", 0, v, log); }},
  };
  for (const auto& [way, make] : ways) {
    for (const std::string_view value : broken) {
      const std::string row = std::string{way} + " " + std::string{value};
      m_header.loadMimeHeaderText("X-A: 1\r\nSubject: s\r\n", {}, m_log);
      ASSERT_TRUE(make(m_header, value, m_log)) << row;
      // A line end after the text is no part of it, as every setter drops it.
      if (value == "a\r\n" && way != "parameter") {
        EXPECT_TRUE(m_header.getMimeHeader({}, kUtf8, m_log)) << row;
        continue;
      }
      EXPECT_FALSE(m_header.getMimeHeader({}, kUtf8, m_log)) << row;
      // The field alone, where it is the first of its name.
      const std::string_view single = way == "parameter" ? "Content-Disposition"
                                      : way == "address" ? "To"
                                                         : "X-A";
      if (way != "append") {
        EXPECT_FALSE(m_header.emitSingleField(single, kUtf8, m_log)) << row;
      }
    }
  }
  // A fold is the one line break a made value may hold: it is unfolded.
  m_header.clearHeader();
  ASSERT_TRUE(m_header.replaceMimeFieldUtf8("X-A", "one\r\n two\r\n\tthree", m_log));
  ASSERT_TRUE(m_header.appendMimeField("To", "a@example.org,\r\n b@example.org", m_log));
  EXPECT_EQ(written(), "X-A: one two\tthree\r\nTo: a@example.org, b@example.org");
  // Received fields keep their reading, and copies of them stay writable.
  m_header.loadMimeHeaderText("A: 1\r\n 2\rB: x\0y\r\n", {}, m_log);
  MimeHeader copy{{.m_emailMode = true}};
  copy.replaceFieldsFrom(m_header, m_log);
  EXPECT_TRUE(m_header.getMimeHeader({}, kUtf8, m_log));
  EXPECT_TRUE(copy.getMimeHeader({}, kUtf8, m_log));
}

TEST_F(MimeHeaderTest, EditsInPlace) {
  m_header.loadMimeHeaderText("A: 1\nB: x\na: 2\nC: 3\nb: y\nContent-Type: multipart/mixed", {}, m_log);
  m_header.collapseMultiple("a", m_log);
  m_header.replaceMimeFieldUtf8("b", "z", m_log);
  m_header.replaceMimeFieldUtf8("C", " ", m_log);
  m_header.moveFieldToEnd("A");
  EXPECT_EQ(m_header.getMimeHeader({.omittedPrefix = "content-"}, 0, m_log).value(), "b: z\r\nA: 1,2");

  const auto boundary = m_header.getAddBoundary(m_log);
  ASSERT_TRUE(boundary);
  EXPECT_EQ(boundary->size(), 36u);
  EXPECT_EQ(m_header.getAddBoundary(m_log), boundary);
}

// A field of a short name and value and one too long to be held in the record itself keep their text through
// copies, moves and assignments between them, and a field set from views of its own text takes them whole.
TEST_F(MimeHeaderTest, FieldsKeepTheirTextWhereverTheyAreHeld) {
  const std::string longValue(300, 'v');
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"A", "1"},
      {"qvx-imap-attach-nm-12345", "f12345.bin"},
      {"qvx-imap-attach-nm-123456", "f123456.bin"},
      {"X-Long", longValue},
  };
  for (const auto& [name, value] : cases) {
    for (const auto& [otherName, otherValue] : cases) {
      MimeField field;
      ASSERT_TRUE(field.mfSetContents(name, value, {}, m_log));
      MimeField copy{field};
      MimeField moved{std::move(copy)};
      MimeField assigned;
      ASSERT_TRUE(assigned.mfSetContents(otherName, otherValue, {}, m_log));
      assigned = moved;
      MimeField moveAssigned;
      ASSERT_TRUE(moveAssigned.mfSetContents(otherName, otherValue, {}, m_log));
      moveAssigned = std::move(assigned);
      for (const MimeField* held : {&field, &moved, &moveAssigned}) {
        EXPECT_EQ(held->name(), name);
        EXPECT_EQ(held->value(), value);
      }
      // Assigned to itself through another name, as a caller might.
      const MimeField& same = moveAssigned;
      moveAssigned = same;
      EXPECT_EQ(moveAssigned.value(), value);

      // The name and value of the other case, then this one's value again, each a view of the field.
      ASSERT_TRUE(field.mfSetContents(field.name(), otherValue, {}, m_log));
      ASSERT_TRUE(field.mfSetContents(field.value(), field.value().substr(0, 1), {}, m_log));
      EXPECT_EQ(field.name(), otherValue);
      EXPECT_EQ(field.value(), otherValue.substr(0, 1));
    }
  }
}

// A header of many fields is looked up through an index of its names once it has been read often enough:
// every lookup, after any mix of changes, finds what reading the fields in order finds.
TEST_F(MimeHeaderTest, LookupsOfManyFieldsFindWhatAReadInOrderFinds) {
  std::vector<std::pair<std::string, std::string>> model;
  const auto expected = [&](std::string_view name, size_t occurrence) -> std::optional<std::string> {
    for (const auto& [n, v] : model) {
      if (equalsIgnoreCase(n, name) && occurrence-- == 0) return v;
    }
    return std::nullopt;
  };
  const auto firstNamed = [&](std::string_view n) {
    return std::find_if(model.begin(), model.end(),
                        [&](const auto& f) { return equalsIgnoreCase(f.first, n); });
  };
  uint32_t seed = 7;
  const auto next = [&](uint32_t bound) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % bound;
  };
  // Few names, so that most come more than once, in either case.
  const auto name = [&] {
    return std::string{next(2) ? "X-Field-" : "x-FIELD-"} + std::to_string(next(300));
  };
  for (int i = 0; i < 400; ++i) {
    const std::string n = name();
    const std::string v = std::to_string(i);
    ASSERT_TRUE(m_header.appendMimeField(n, v, m_log));
    model.emplace_back(n, v);
  }
  for (int step = 0; step < 6000; ++step) {
    const std::string n = name();
    const std::string v = "v" + std::to_string(step);
    switch (next(160)) {
      case 0:
        ASSERT_TRUE(m_header.addMimeField(n, v, MimeHeader::Position::Front, m_log));
        model.emplace(model.begin(), n, v);
        break;
      case 1: {
        ASSERT_TRUE(m_header.replaceMimeFieldUtf8(n, v, m_log));
        const auto first = firstNamed(n);
        if (first == model.end()) {
          model.emplace_back(n, v);
        } else {
          *first = {n, v};
          model.erase(std::remove_if(first + 1, model.end(),
                                     [&](const auto& f) { return equalsIgnoreCase(f.first, n); }),
                      model.end());
        }
        break;
      }
      case 2: {
        m_header.removeMimeField(n, false);
        const auto first = firstNamed(n);
        if (first != model.end()) model.erase(first);
        break;
      }
      case 3: {
        m_header.moveFieldToEnd(n);
        const auto first = firstNamed(n);
        if (first != model.end()) std::rotate(first, first + 1, model.end());
        break;
      }
      case 4:
      case 5:
      case 6:
        ASSERT_TRUE(m_header.appendMimeField(n, v, m_log));
        model.emplace_back(n, v);
        break;
      default: {
        const size_t occurrence = next(3);
        const MimeField* found = m_header.findMimeField(n, occurrence);
        ASSERT_EQ(found ? std::optional<std::string>{found->value()} : std::nullopt, expected(n, occurrence))
            << n << " #" << occurrence << " at step " << step;
        ASSERT_EQ(m_header.getMimeFieldUtf8(n), expected(n, 0)) << n << " at step " << step;
      }
    }
  }
  ASSERT_EQ(m_header.getNumFields(), model.size());
  // A copy is looked up as the original is.
  MimeHeader copy = m_header;
  for (int i = 0; i < 300; ++i) {
    const std::string n = "x-field-" + std::to_string(i);
    EXPECT_EQ(copy.getMimeFieldUtf8(n), expected(n, 0));
  }
}

TEST_F(MimeHeaderTest, HasAnXmlForm) {
  m_header.loadMimeHeaderText("To: Al <a@x.org>\nContent-Type: a/b; n=1", {}, m_log);
  const auto root = TreeNode::createRoot("mime");
  m_header.mimeHeaderToXml(*root, 0, {}, m_log);

  const auto header = root->getChildWithTag("header");
  const auto address = header->getChildWithTag("to")->getChildWithTag("address");
  EXPECT_EQ(address->getChildWithTag("addr")->getContent(), "a@x.org");
  EXPECT_EQ(header->getChildWithTag("content-type")->getContent(), "a/b");
}

TEST_F(MimeHeaderTest, PythonReadsWhatIsWritten) {
  std::string subject = "日本語";
  std::string comments = "plain";
  for (int i = 0; i < 20; ++i) {
    subject += " の件名";
    comments += " words";
  }
  m_header.appendMimeField("Subject", subject, m_log);
  m_header.appendMimeField("Comments", comments, m_log);
  m_header.appendMimeField("To", "\"山田, 表\" <y@x.org>, k@x.org (Kim)", m_log);
  m_header.appendMimeField("Content-Disposition", R"(attachment; filename="表 \"1\".txt")", m_log);

  test::TempFolder folder;
  const std::string script = folder.write("read.py", R"(
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
to = m['to'].addresses
print(m['subject'], m['comments'], to[0].display_name, len(to), m['content-disposition'].params['filename'], sep='|')
)");
  for (const int codePage : {kUtf8, kShiftJis, kIso2022Jp, kAnsi}) {
    const std::string message = folder.write("message", written(codePage) + "\r\n\r\n");
    EXPECT_EQ(test::runPeer("python3 -X utf8 " + script + " " + message),
              subject + "|" + comments + "|山田, 表|2|表 \"1\".txt\n")
        << written(codePage);
  }
}

// A parameter is found in its plain or its extended form, in any letter case, and in the first item of a
// field such as DKIM-Signature; a field that does not spell the name gives none.
TEST_F(MimeHeaderTest, FindsSubFields) {
  m_header.loadMimeHeaderText(
      "Content-Type: a/b; NAME*0*=utf-8''%E2%82%AC; name*1=.txt; Charset=\"x\"\r\n"
      "DKIM-Signature: v=1; a=rsa-sha256\r\nX-Key: *0=e; k=v\r\n",
      {}, m_log);
  const std::tuple<std::string_view, std::string_view, std::optional<std::string>> cases[] = {
      {"content-type", "name", "\u20ac.txt"},
      {"Content-Type", "CHARSET", "x"},
      {"Content-Type", "boundary", std::nullopt},
      {"Content-Type", "b", std::nullopt},
      {"DKIM-Signature", "v", "1"},
      {"DKIM-Signature", "A", "rsa-sha256"},
      {"X-Missing", "v", std::nullopt},
      {"X-Key", "k", "v"},
      {"X-Key", "", std::nullopt},
  };
  for (const auto& [field, parameter, expected] : cases)
    EXPECT_EQ(m_header.getSubFieldUtf8(field, parameter), expected) << field << ' ' << parameter;
}

}  // namespace
}  // namespace quorvan
