// The numbering of messages across EXPUNGE responses: the caller's numbers of the messages that the server
// numbers anew, and the server's numbers now of those that the caller named, against a mailbox held as a
// list.

#include "mail/imap/imap_fetch_items.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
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

TEST(AnswerNumbering, CountsTheUidsRemoved) {
  AnswerNumbering numbering;
  numbering.watchUids(std::vector<std::string>{"1:4294967295"});
  EXPECT_EQ(numbering.removedUidsIn("1:4294967295"), 0u);
  // Ranges that overlap or touch are joined; EARLIER ones count too; a response that is no set takes nothing.
  for (const char* line :
       {"* VANISHED 5:9,20\r\n", "* VANISHED 8:12\r\n", "* VANISHED 13\r\n", "* VANISHED (EARLIER) 30:31\r\n",
        "* VANISHED 40,x\r\n", "* VANISHED 0\r\n", "* VANISHED 4294967295:4294967294\r\n"}) {
    numbering.takeVanished(line);
  }
  EXPECT_FALSE(numbering.takeVanished("* 3 EXPUNGE\r\n"));
  const std::pair<std::string, uint64_t> rows[] = {
      {"1:4", 0},   {"5", 1},       {"4:6", 2},   {"1:100", 12}, {"13:14", 1}, {"14:19", 0},
      {"19:21", 1}, {"12,13,9", 3}, {"31:30", 2}, {"40", 0},     {"x,6", 1},   {"1:4294967295", 14},
  };
  for (const auto& [set, removed] : rows) EXPECT_EQ(numbering.removedUidsIn(set), removed) << set;
  // The UID that a FETCH response gave with a number is removed by an EXPUNGE of that number, whatever
  // EXPUNGE responses came between.
  AnswerNumbering told;
  told.watchUids(std::vector<std::string>{"101:110"});
  told.takeUid(3, 103);
  told.takeUid(5, 105);
  told.take("* 1 EXPUNGE\r\n");
  told.take("* 4 EXPUNGE\r\n");
  EXPECT_EQ(told.removedUidsIn("101:110"), 1u);
  EXPECT_EQ(told.removedUidsIn("105"), 1u);
  told.take("* 2 EXPUNGE\r\n");
  EXPECT_EQ(told.removedUidsIn("101:110"), 2u);
  // A VANISHED response renumbers by a count that UIDs do not tell: a number given before it names no UID
  // after it, and one given after it names the UID given with it, through the EXPUNGE responses between.
  told.takeUid(2, 108);
  told.takeVanished("* VANISHED 200\r\n");
  told.take("* 2 EXPUNGE\r\n");
  EXPECT_EQ(told.removedUidsIn("108"), 0u);
  told.takeUid(3, 106);
  told.takeUid(4, 107);
  told.take("* 1 EXPUNGE\r\n");
  told.take("* 3 EXPUNGE\r\n");
  EXPECT_EQ(told.removedUidsIn("106:107"), 1u);
  EXPECT_EQ(told.removedUidsIn("107"), 1u);
  // VANISHED (EARLIER) renumbers nothing.
  told.takeUid(2, 106);
  told.takeVanished("* VANISHED (EARLIER) 300\r\n");
  told.take("* 2 EXPUNGE\r\n");
  EXPECT_EQ(told.removedUidsIn("106:107"), 2u);
}

TEST(AnswerNumbering, KeepsOnlyTheWatchedUids) {
  // UIDs outside the watched sets are neither kept as removed nor linked to their numbers.
  AnswerNumbering numbering;
  numbering.watchUids(std::vector<std::string>{"10:12,20", "30:31"});
  numbering.takeVanished("* VANISHED 1:11,13:19,21,25,31:40\r\n");
  numbering.takeUid(1, 12);
  numbering.takeUid(2, 5);
  numbering.take("* 2 EXPUNGE\r\n");
  numbering.take("* 1 EXPUNGE\r\n");
  const std::pair<std::string, uint64_t> rows[] = {
      {"1:9", 0}, {"10:12", 3}, {"13:29", 0}, {"30", 0}, {"31", 1}, {"1:4294967295", 4}, {"5", 0},
  };
  for (const auto& [set, removed] : rows) EXPECT_EQ(numbering.removedUidsIn(set), removed) << set;
  // Removals in any order and many times over count once, however often they are settled.
  AnswerNumbering many;
  many.watchUids(std::vector<std::string>{"1:100000"});
  for (uint32_t round = 0; round < 3; ++round) {
    for (int uid = 99999; uid >= 1; uid -= 2) many.takeVanished("* VANISHED " + std::to_string(uid) + "\r\n");
  }
  EXPECT_EQ(many.removedUidsIn("1:100000"), 50000u);
  EXPECT_EQ(many.removedUidsIn("2:3"), 1u);
  // Links to many numbers, then the EXPUNGE of each from the highest.
  AnswerNumbering linked;
  linked.watchUids(std::vector<std::string>{"1:4294967295"});
  for (uint32_t n = 1; n <= 50000; ++n) linked.takeUid(n, 1000 + n);
  for (uint32_t n = 50000; n >= 2; n -= 2) linked.take("* " + std::to_string(n) + " EXPUNGE\r\n");
  EXPECT_EQ(linked.removedUidsIn("1001:51000"), 25000u);
  EXPECT_EQ(linked.removedUidsIn("1002"), 1u);
  EXPECT_EQ(linked.removedUidsIn("1001"), 0u);
}

TEST(UidsLeftOut, NamesTheUidsThatAServersSetLeavesOut) {
  // The UIDs named, the set a COPYUID code gave, and what it left out; a set given in any order and split in
  // any way, with UIDs that were not named.
  const std::tuple<std::string, std::string, std::optional<std::string>> rows[] = {
      {"2,4", "2,4", ""},
      {"2:4", "2,4", "3"},
      {"1:10", "10:8,1:3,5", "4,6:7"},
      {"5", "1:4,6", "5"},
      {"3,1,2", "1:3", ""},
      {"1:4294967295", "2:4294967295", "1"},
      {"7:9", "9,x", std::nullopt},
      {"7:9", "", std::nullopt},
      {"7:9", "3,8,20", "7,9"},
      {"1:3", "1:2,*", std::nullopt},
      {"1:3", "*:1", std::nullopt},
      {"2,4:9,12", "9,4,12,2,2,4", "5:8"},
      {"1:10", "3,1,3,1:2,9:4", "10"},
      {"1:4294967295", "4294967295,1", "2:4294967294"},
  };
  for (const auto& [named, given, left] : rows)
    EXPECT_EQ(uidsLeftOut(named, given), left) << named << " " << given;
  // Several sets, each of a code of its own, read together: in order or not.
  const std::vector<std::string_view> batches[] = {{"3", "1", "2"}, {"1", "2:3"}, {"3:2", "1,1"}};
  for (const std::vector<std::string_view>& given : batches) EXPECT_EQ(uidsLeftOut("1:4", given), "4");
  EXPECT_EQ(uidsLeftOut("4,1:2,3", std::vector<std::string_view>{}), "1:4");
}

TEST(UidsLeftOut, KeepsLittleOfASourceThatRepeatsItsUidsOutOfOrder) {
  // Many times over the room first taken: joined as it fills, the answer is still read whole.
  std::string given;
  for (int n = 0; n < 400000; ++n) given += "9,7,5:6,";
  given += "1";
  EXPECT_EQ(uidsLeftOut("1:9", given), "2:4,8");
  EXPECT_EQ(uidsLeftOut("1,5,7,9", given), "");
  std::string apart;
  for (uint32_t uid = 200001; uid > 1; uid -= 2) apart += std::to_string(uid) + ",";
  apart += "1";
  EXPECT_EQ(uidsLeftOut("1:5,199999:200002", apart), "2,4,200000,200002");
}

TEST(CopyUidSource, TakesAValidityAndTwoSetsOfUids) {
  const std::pair<std::string_view, std::optional<std::string_view>> rows[] = {
      {"7 1:2 10:11", "1:2"},
      {"7 3:1,5 12:10,13", "3:1,5"},
      {"7 1:2,* 10:12", std::nullopt},
      {"7 1:3", std::nullopt},
      {"0 1 2", std::nullopt},
      {"7 1 *", std::nullopt},
      {"7 1 2 3", std::nullopt},
      {"x 1 2", std::nullopt},
      {"7  1 2", std::nullopt},
      {"", std::nullopt},
      // The two sets name as many UIDs, each in its own way, or the code says nothing of what was copied.
      {"7 1:3 10:11", std::nullopt},
      {"7 1,2 10", std::nullopt},
      {"7 1 10:11", std::nullopt},
      {"7 1,2:3 12:10", "1,2:3"},
      {"7 2:1 4294967295:4294967294", "2:1"},
  };
  for (const auto& [args, source] : rows) EXPECT_EQ(copyUidSource(args), source) << args;
}

TEST(UidsLeftOut, ReadsASourceRepeatedOverManyNamedRangesOnce) {
  // A hostile source that repeats a range across every named one: each named UID is found once, and the
  // work follows the text (repeated over 1,300 named ranges, it once made a range for every pair).
  std::string named;
  for (uint32_t uid = 1; uid < 2600; uid += 2) named += (named.empty() ? "" : ",") + std::to_string(uid);
  std::string given;
  for (int n = 0; n < 100000; ++n) given += "1:2598,";
  given += "2599";
  EXPECT_EQ(uidsLeftOut(named, given), "");
  EXPECT_EQ(uidsLeftOut(named + ",4000", given), "4000");
}

}  // namespace
}  // namespace quorvan
