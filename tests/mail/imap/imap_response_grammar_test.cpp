// The grammar that a response with literals must hold to: the shapes servers send pass, and the rest of a
// miscounted message where the next item belongs does not.

#include "mail/imap/imap_response_grammar.h"

#include <string>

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
  for (const std::string& response : held) EXPECT_TRUE(holdsToImapGrammar(response)) << response;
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
  for (const std::string& response : broken) EXPECT_FALSE(holdsToImapGrammar(response)) << response;
}

}  // namespace
}  // namespace quorvan
