// The numbering of messages across EXPUNGE responses: the caller's numbers of the messages that the server
// numbers anew, and the server's numbers now of those that the caller named, against a mailbox held as a
// list.

#include "mail/imap/imap_fetch_items.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace quorvan {
namespace {

TEST(AnswerNumbering, FollowsAMailboxThatLosesMessages) {
  // Each run removes messages of a mailbox of 300, at current numbers drawn from a fixed sequence, in
  // ascending, descending and mixed orders; after each removal every number is checked both ways.
  for (const int order : {0, 1, 2}) {
    std::vector<uint32_t> mailbox(300);
    for (uint32_t i = 0; i < mailbox.size(); ++i) mailbox[i] = i + 1;
    AnswerNumbering numbering;
    uint32_t state = 12345;
    for (int step = 0; step < 200; ++step) {
      state = state * 1103515245u + 12345u;
      const uint32_t size = static_cast<uint32_t>(mailbox.size());
      const uint32_t current = order == 0 ? 1 : order == 1 ? size : 1 + (state >> 8) % size;
      numbering.take("* " + std::to_string(current) + " EXPUNGE\r\n");
      mailbox.erase(mailbox.begin() + (current - 1));
      for (uint32_t n = 1; n <= mailbox.size(); ++n) ASSERT_EQ(numbering.named(n), mailbox[n - 1]) << n;
      for (uint32_t named = 1; named <= 300; ++named) {
        const auto at = std::find(mailbox.begin(), mailbox.end(), named);
        const std::optional<uint32_t> now = numbering.current(named);
        if (at == mailbox.end()) {
          ASSERT_FALSE(now.has_value()) << named;
        } else {
          ASSERT_EQ(now, static_cast<uint32_t>(at - mailbox.begin() + 1)) << named;
        }
      }
    }
    EXPECT_EQ(numbering.size(), 200u);
  }
}

TEST(AnswerNumbering, RenumbersASequenceSet) {
  AnswerNumbering numbering;
  EXPECT_EQ(numbering.currentSet("2,4:7"), "2,4:7");
  // The caller's 1 and 5 are gone: 2 is 1 now, 6 is 4.
  numbering.take("* 1 EXPUNGE\r\n");
  numbering.take("* 4 EXPUNGE\r\n");
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"2", "1"},         {"1", std::nullopt}, {"5", std::nullopt}, {"1,5", std::nullopt},
      {"2,4:7", "1,3:5"}, {"4:5", "3"},        {"5:6", "4"},        {"7:3", "2:5"},
      {"6:*", "4:*"},     {"*", "*"},          {"x", "x"},
  };
  for (const auto& [asked, now] : rows) EXPECT_EQ(numbering.currentSet(asked), now) << asked;
  // Other responses change nothing.
  numbering.take("* 3 EXISTS\r\n");
  numbering.take("* 0 EXPUNGE\r\n");
  EXPECT_EQ(numbering.size(), 2u);
}

}  // namespace
}  // namespace quorvan
