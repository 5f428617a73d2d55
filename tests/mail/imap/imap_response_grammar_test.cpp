// The grammar that a response with literals must hold to: the shapes servers send pass, and the rest of a
// miscounted message where the next item belongs does not.

#include "mail/imap/imap_response_grammar.h"
#include "mail/imap/imap_engine.h"
#include "mail/imap/imap_value.h"

#include <string>
#include <vector>

#include "support/test_support.h"

namespace quorvan {
namespace {

std::string literal(std::string_view bytes) {
  return "{" + std::to_string(bytes.size()) + "}\r\n" + std::string{bytes};
}

TEST(ImapResponseGrammar, ShapesThatServersSendHold) {
  const std::string structure =
      R"((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("application" )"
      R"("octet-stream" ("name" )" +
      literal("d\xc3\xa4t.bin") +
      R"() NIL NIL "base64" 40 NIL NIL NIL NIL) "mixed" ("boundary" "b") NIL NIL NIL))";
  const std::string deep = std::string(5000, '(') + "\"x\"" + std::string(5000, ')');
  const std::string held[] = {
      "* 1 FETCH (UID 5 FLAGS (\\Seen $Label) RFC822.SIZE 12 BODY[] " + literal("Hello)\r\n* x") + ")",
      "* 1 FETCH (UID 5 BODYSTRUCTURE " + structure + " BODY[HEADER] " + literal("Subject: s\r\n\r\n") + ")",
      "* 1 FETCH (BODY[HEADER.FIELDS (FROM TO)] " + literal("From: a\r\n") + " UID 5)",
      "* 1 FETCH (BODY[]<0> " + literal("part") + " BINARY[1] ~{3}\r\nabc BINARY.SIZE[1] 3)",
      "* 1 FETCH (body[] {0}\r\n internaldate \"01-Jan-2024 00:00:00 +0000\" bodystructure NIL)",
      "* 1 FETCH (ENVELOPE (NIL " +
          literal("Gr\xc3\xbc\xc3\x9f"
                  "e") +
          " NIL NIL NIL NIL NIL NIL NIL NIL))",
      "* 1 FETCH (UID 5 X-GM-LABELS (\\Inbox " + literal("a b") + ") MODSEQ (7) BODY[] NIL)",
      "* 1 FETCH (UID 5 BODY " + deep + " BODY[] " + literal("x") + ")",
      "* 1 FETCH (FLAGS ( ) X-MAILBOX INBOX X-GUID \"g\" BODY[] " + literal("x") + " )",
      "* 1 FETCH ( BODY[] " + literal("x") + ")",
      "* LIST (\\HasNoChildren) \"/\" " + literal("My Folder"),
      "* LSUB () NIL " + literal("a") + " (\"CHILDINFO\" (\"SUBSCRIBED\"))",
      "* STATUS " + literal("My Folder") + " (MESSAGES 2 UIDNEXT 7)",
      "* OK [ALERT] " + literal("text") + " more words",
  };
  for (const std::string& response : held) EXPECT_TRUE(imapResponseHolds(response, true)) << response;
}

TEST(ImapResponseGrammar, TheRestOfAMiscountedMessageDoesNotHold) {
  const std::string broken[] = {
      // After a literal: a word, quoted strings, pairs of words with no known item name, a value of the
      // wrong kind, and text where a space belongs.
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello") + " world)",
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello") + " \"a\" \"b\")",
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello") + " name value name value)",
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello") + " UID five)",
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello") + " FLAGS seen)",
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello") + ",world)",
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello") + ") more",
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello") + " (open",
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello") + " BODY[] \"unended)",
      "* 1 FETCH (UID 5 BODY[] {9}\r\nshort",
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello") + "))",
      "* 1 FETCH (UID 5 BODY[] " + literal("Hello"),
      // A mailbox name whose literal is short.
      "* LIST () \"/\" " + literal("My") + " Folder",
      "* LIST () \"/\" " + literal("My") + "Folder",
      "* STATUS " + literal("My") + " Folder (MESSAGES 2)",
      "* STATUS " + literal("My") + " (MESSAGES two)",
      // Elsewhere: a literal that runs into the next value.
      "* OK " + literal("text") + "(more",
  };
  for (const std::string& response : broken) EXPECT_FALSE(imapResponseHolds(response, true)) << response;
}

// Without a literal, every response is held to the grammar too, but for the text that is for people, and an
// item that an extension may add; a response left open or with a value where none belongs does not hold.
TEST(ImapResponseGrammar, ResponsesWithoutLiteralsHoldOrNot) {
  const std::string held[] = {
      "* OK [CAPABILITY IMAP4rev1 LITERAL+] Dovecot ready.",
      "* OK [PERMANENTFLAGS (\\Answered \\*)] Flags (permitted.",
      "* BYE \"unclosed (text",
      "aaab OK [READ-WRITE] Select completed (0.001 + 0.000 secs.",
      "+ idling \"(",
      "* 2 EXISTS",
      "* 4294967295 FETCH (UID 4294967295 X-GM-MSGID 18446744073709551615)",
      "* FLAGS (\\Answered \\Seen $Label)",
      "* CAPABILITY IMAP4rev1 IDLE",
      "* 1 FETCH (UID 5 FLAGS (\\Seen) X-UNKNOWN-ITEM (a \"b\") RFC822.SIZE 10)",
      "* SEARCH",
      "* SEARCH 1 4294967295 2 (MODSEQ 917162500)",
      "* SORT 2 3 6",
      "* THREAD (2)(3 6 (4 23)(44 7 96))",
      "* STATUS INBOX (MESSAGES 3 UIDNEXT 4) ",
      "* QUOTA \"\" (STORAGE 10 512)",
      "* STATUS INBOX (MESSAGES 00000000003)",
  };
  for (const std::string& response : held) EXPECT_TRUE(imapResponseHolds(response, false)) << response;
  const std::string broken[] = {
      "* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 40 BODY[] \"Hello and the rest of the mail",
      "* 2 FETCH (UID 2 BODY[] \"Hello open",
      "* 2 FETCH (UID 2",
      "* 2 FETCH (UID 2 FLAGS (\\Seen)",
      "* 2 FETCH (UID 2 FLAGS (\\Seen FORGEDFLAG",
      "* 2 FETCH (UID 2 FLAGS () BODY[] q q q q",
      "* 2 FETCH (UID 2 FLAGS () BODY[] q q q q)",
      "* 2 FETCH (UID 2 BODY[] {0}\r\n) ",
      "* 2 FETCH (UID two)",
      "* 4294967296 FETCH (UID 2)",
      "* 2 FETCH (UID 4294967296)",
      "* 2 FETCH (UID 2 RFC822.SIZE 99999999999)",
      "* STATUS INBOX (MESSAGES 3",
      "* SEARCH 1 2 x",
      "* SEARCH 4294967296",
      "* SEARCH 1 \"open",
      // One mod-sequence, after the last number; numbers with no leading zero.
      "* SEARCH 1 (MODSEQ 5) 2",
      "* SEARCH (MODSEQ 5) 1 2",
      "* SEARCH (MODSEQ 5)",
      "* SORT 1 2 (MODSEQ 5) (MODSEQ 6)",
      "* SORT 01 2",
      "* 02 FETCH (UID 2)",
      "* LIST (\\HasNoChildren \"/\" INBOX",
      "* THREAD (2)(3",
      "* 3 EXISTS (",
  };
  for (const std::string& response : broken) EXPECT_FALSE(imapResponseHolds(response, false)) << response;
}

// A numbered response holds only with its number: whatever else stands before FETCH, EXPUNGE, EXISTS or
// RECENT does not hold, with or without literals, but a response of another kind that holds the word after
// its own does.
TEST(ImapResponseGrammar, ANumberedResponseHoldsOnlyWithItsNumber) {
  for (const std::string_view word :
       {"FETCH (UID 2)", "fetch (UID 2)", "EXPUNGE", "EXISTS", "RECENT", "exists"}) {
    for (const std::string_view number : {"x", "-1", "+1", "1x", "\"x\"", "(1)", "NIL"}) {
      const std::string response = "* " + std::string{number} + " " + std::string{word};
      EXPECT_FALSE(imapResponseHolds(response, false)) << response;
      EXPECT_FALSE(imapResponseHolds(response + " " + literal("x"), true)) << response;
    }
  }
  // A control byte, or in the word a byte beyond ASCII, where the space before the word or the number should
  // be, in the word, or among the items, hides nothing either.
  for (const std::string_view response : {"* 2\tFETCH (UID 2)",
                                          "* 2\x0b"
                                          "FETCH (UID 2)",
                                          "* 2\x01"
                                          "FETCH (UID 2)",
                                          "* 2\x7f"
                                          "FETCH (UID 2)",
                                          "* 2\xa0"
                                          "FETCH (UID 2)",
                                          "* x\tFETCH (UID 2)",
                                          "*\t2 FETCH (UID 2)",
                                          "* 5\tEXISTS",
                                          "*\t5 EXISTS",
                                          "* 2 \tFETCH (UID 2)",
                                          "* 2 FE\x01"
                                          "TCH (UID 2)",
                                          "* 2 FETCH\t (UID 2)",
                                          "* 2 FETCH (UID\t2)",
                                          "* 2 FETCH (BODY[\t] \"x\")",
                                          "* 3 \tEXISTS",
                                          "* 3 EXISTS\t",
                                          "* 3 EX\xff"
                                          "ISTS",
                                          "* 3 EXISTS\x7f",
                                          "* \x80SEARCH 1 2 3",
                                          "* ST\xff"
                                          "ATUS INBOX (MESSAGES 3)",
                                          "* LIST\x80 (\\HasNoChildren) \"/\" Work",
                                          "* 2 FETCH (BODY[HEADER\xff] \"x\")",
                                          "* 2 FETCH (BODY[\x80] \"x\")",
                                          "* STATUS INBOX (\xff"
                                          "MESSAGES 3 UIDNEXT 4)"}) {
    EXPECT_FALSE(imapResponseHolds(response, false)) << response;
    EXPECT_FALSE(imapResponseHolds(std::string{response} + " " + literal("x"), true)) << response;
  }
  const std::string held[] = {
      "* 0 EXISTS",     "* 01 RECENT", "* 4294967295 EXPUNGE", "* QUOTAROOT EXISTS root",
      "* FLAGS EXISTS", "* OK EXISTS", "* THREAD FETCH",       "* ID RECENT",
  };
  for (const std::string& response : held) EXPECT_TRUE(imapResponseHolds(response, false)) << response;
}

// An atom ends at a space, a parenthesis, a bracket or the line end: one that runs into a quoted string, with
// a byte beyond ASCII or nothing between, is two values that no space divides. A quoted string inside the
// brackets of a section is part of the item's name.
TEST(ImapResponseGrammar, AnAtomEndsOnlyWhereTheGrammarLetsIt) {
  for (const std::string_view between : {"", "\xff", "\x80", "\t", "\x01"}) {
    const std::string b{between};
    for (const std::string& response : {
             "* QUOTAROOT INBOX" + b + "\"\"",
             "* LIST () \"/\" Work" + b + "\"x\"",
             "* 2 FETCH (UID 2 BODYSTRUCTURE ((X" + b +
                 "\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 6 1)(\"A\" " +
                 "\"B\" NIL NIL NIL \"BASE64\" 8) \"MIXED\"))",
             "* 2 FETCH (UID 2 BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL" + b + "\"7BIT\" 6 1))",
             "* 2 FETCH (UID 2 FLAGS (\\Seen" + b + "\"x\"))",
             "* SEARCH 1" + b + "\"2\"",
             "* CAPABILITY IMAP4rev1" + b + "\"X\"",
         }) {
      EXPECT_FALSE(imapResponseHolds(response, false)) << response;
      EXPECT_FALSE(imapResponseHolds(response + " " + literal("x"), true)) << response;
    }
  }
  const std::string held[] = {
      "* 2 FETCH (UID 2 BODY[HEADER.FIELDS (\"X-Name\" FROM)] \"x\")",
      "* QUOTAROOT INBOX \"\"",
      // A byte beyond ASCII in a flag reads as another keyword.
      "* 2 FETCH (UID 2 FLAGS (\xff\\Seen))",
  };
  for (const std::string& response : held) EXPECT_TRUE(imapResponseHolds(response, false)) << response;
}

// The text of a status response, tagged or untagged, that begins with "[" begins with a response code, "["
// atom [SP text] "]", or the response does not hold: an odd byte in place of the space before it, in its
// word, or in place of its "]" hides the code from its reader. Text that begins otherwise is read as it is.
TEST(ImapResponseGrammar, AStatusTextThatBeginsWithABracketHoldsACode) {
  using namespace std::literals;
  const std::string broken[] = {
      "* OK [UIDNEXT 4\t n",
      "* OK\x00[UIDNEXT 4] n"s,
      "* OK\t[UIDNEXT 4] n",
      "* OK\xff [UIDNEXT 4] n",
      "* OK[UIDNEXT 4] n",
      "* OK [UID\tNEXT 4] n",
      "* OK [UIDNEXT\t4] n",
      "* OK [UID\x80NEXT 4] n",
      "* OK [\x00UIDNEXT 4] n"s,
      "* OK [] n",
      "* OK [UIDNEXT ] n",
      "* OK [UIDNEXT 4",
      "* NO [ALERT\x7f] a",
      "* BAD [\"X\"] a",
      "* BYE [ALERT a",
      "* PREAUTH [CAPABILITY\x01x] a",
      "* ok\x00[ALERT] a"s,
      "aaab OK [APPENDUID 1 5\t a",
      "aaab OK\x00[APPENDUID 1 5] a"s,
      "aaab NO [TRYCREATE\x80] no",
      "aaab OK [READ-WRITE\r\n",
  };
  for (const std::string& response : broken) {
    EXPECT_FALSE(imapResponseHolds(response, false)) << response;
    EXPECT_FALSE(imapResponseHolds(response + " " + literal("x"), true)) << response;
  }
  const std::string held[] = {
      "* OK \t[UIDNEXT 4] n",
      "* OK \x01[UIDNEXT 4] n",
      "* OK \xff[UIDNEXT 4] n",
      "* OK [UIDNEXT 4] next\tuid\x01x",
      "* OK [ALERT] a\tb",
      "* OK  [UIDNEXT 4] two spaces",
      "* OK [UIDNEXT 4]",
      "* OK [PERMANENTFLAGS (\\Answered \\*)] Flags permitted.",
      "* OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] Dovecot ready.",
      "* NO [ALERT] disk\tnearly full",
      "* BYE going\taway",
      "* OK",
      "* OKAY[x",
      "* OK no code [here",
      "aaab OK [READ-WRITE] sel\tected",
      "aaab OK sel\tected",
      "aaab NO [NONEXISTENT] no\tsuch",
      "aaab BAD what\tis\xe9this",
      "aaab OK [COPYUID 7 1:3 5:7] done",
      "+ [not a code",
  };
  for (const std::string& response : held) EXPECT_TRUE(imapResponseHolds(response, false)) << response;
}

// However many values a response holds, it holds; the tokenizer reads a list as its span, not into it.
TEST(ImapResponseGrammar, ManyValuesHoldAndAListIsItsSpan) {
  std::string many = "* 1 FETCH (UID 5 FLAGS (";
  for (int i = 0; i < 100000; ++i) many += "q ";
  many += "q))";
  EXPECT_TRUE(imapResponseHolds(many, false));
  ImapTokenizer in{many};
  (void)in.next();
  (void)in.next();
  (void)in.next();
  const std::optional<ImapValue> list = in.next();
  ASSERT_TRUE(list && list->isList());
  EXPECT_EQ(list->inside, std::string_view{many}.substr(11, many.size() - 12));
  EXPECT_EQ(list->item(0)->text, "UID");
  EXPECT_EQ(list->item(3)->inside.size(), 199999u + 2);
  EXPECT_FALSE(list->item(4));
}

// The text that LastResponse takes from a response is its shown text, whether the lines become it where they
// stand or, holding a literal, are copied with its bytes as " ... ", with room made first or not.
TEST(ImapResponse, TheTakenTextIsTheShownText) {
  const std::vector<std::vector<std::string>> answers = {
      {},
      {"* QUOTAROOT INBOX \"\""},
      {"* QUOTAROOT INBOX \"\"", "* QUOTA \"\" (STORAGE 10 512)", "* OK [ALERT] near"},
      {"* QUOTA " + literal("x\ty") + " (STORAGE 7 9)", "* QUOTA \"\" ()"},
      {"* 1 FETCH (BODY[] " + literal("a\r\nb") + ")", "* 2 FETCH (BODY[] " + literal("") + ")"},
      // Literals shorter than " ... " move the lines after them up, longer ones down; one that runs past its
      // line keeps what it has, and a brace that announces nothing stays.
      {"* QUOTA " + literal("r") + " (STORAGE 1 512)", "* QUOTA " + literal("ab") + " (STORAGE 2 512)",
       "* 3 FETCH (BODY[] " + literal(std::string(300, 'x')) + " X " + literal("{2}\r\nab") + ")",
       "* 4 FETCH (X {x} {5}\r\n)", "* 5 FETCH ({0}\r\n{1}\r\n\r{0}\r\n\n{9}\r\nab"},
      {"* LIST () \"/\" " + literal("") + "", "* 1 EXISTS", "* QUOTA {1+}\r\n\n ()"},
  };
  for (const std::vector<std::string>& lines : answers) {
    for (const bool room : {false, true}) {
      ImapResponse response;
      for (const std::string& line : lines) response.addUntagged(std::string{line});
      response.tagged = "a001 OK done";
      const std::string shown = response.shownText();
      if (room) response.makeRoomForShownText();
      EXPECT_EQ(response.takeShownText(), shown) << (lines.empty() ? "" : lines[0]);
      EXPECT_EQ(response.untaggedCount(), 0u);
      EXPECT_TRUE(response.tagged.empty());
    }
  }
}

}  // namespace
}  // namespace quorvan
