/*
 * Checks that SMTP dot-stuffing ends lines in CRLF, doubles a dot at the start of a line, and
 * gives the same output however the input is cut.
 */
#include "mime/dot_stuffer.h"

#include "support/test_support.h"

namespace quorvan {
namespace {

// The message fed whole, and split in two at every place, gives the same DATA.
std::string stuffedInTwo(std::string_view message, size_t cut) {
  DotStuffer stuffer;
  std::string out;
  stuffer.feed(message.substr(0, cut), out);
  stuffer.feed(message.substr(cut), out);
  stuffer.finish(out);
  return out;
}

TEST(DotStuffer, EndsEveryLineInCrLfAndDoublesEveryLeadingDot) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"line1\r.\r\nMAIL FROM:<e@x>\r\n", "line1\r\n..\r\nMAIL FROM:<e@x>\r\n"},
      {"line1\n.\nMAIL\n", "line1\r\n..\r\nMAIL\r\n"},
      {"line1\n.\r\nx", "line1\r\n..\r\nx"},
      {".a\r\n.\r\r\n..\n", "..a\r\n..\r\n\r\n...\r\n"},
      {"\r\r\n\n\r", "\r\n\r\n\r\n\r\n"},
      {"a.b\r\n.", "a.b\r\n.."},
      {"", ""},
  };
  for (const auto& [message, data] : cases) {
    // The cut runs up to and including the size, so an empty first or second piece is tried, and
    // so is a cut between a CR and its LF.
    for (size_t cut = 0; cut <= message.size(); ++cut) EXPECT_EQ(stuffedInTwo(message, cut), data) << cut;
  }
}

TEST(DotStuffer, KnowsWhetherALineHasEnded) {
  DotStuffer stuffer;
  std::string out;
  EXPECT_TRUE(stuffer.atLineStart());
  stuffer.feed("a", out);
  EXPECT_FALSE(stuffer.atLineStart());
  stuffer.feed("\r", out);
  // A lone CR already ends the line, and after finish it stands as one whole CRLF.
  EXPECT_TRUE(stuffer.atLineStart());
  stuffer.finish(out);
  EXPECT_EQ(out, "a\r\n");
}

}  // namespace
}  // namespace quorvan
