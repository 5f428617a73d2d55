/*
 * Checks how QvString joins text of different encodings and how long the strings handed out by
 * QvStringArrayW stay valid.
 */
#include "basics/native/qv_string_array.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

TEST(QvString, ReadsNarrowTextByItsFlag) {
  QvString text;
  text.append("\xE9");
  text.put_Utf8(true);
  text.append("é");
  text.append(u"猫");
  // The emoji is two UTF-16 units, appended one at a time; they must join into one character.
  for (const char16_t unit : std::u16string_view{u"😀"}) text.appendCharW(unit);
  EXPECT_STREQ(text.getString(), "éé猫😀");
  EXPECT_STREQ(text.getAnsi(), "\xE9\xE9");
  EXPECT_EQ(text.indexOf("😀"), 3);
  EXPECT_STREQ(text.substring(2, -1).getUtf8(), "猫😀");

  // Counts UTF-16 units, so 2 removes just the emoji.
  text.shorten(2);
  text.entityEncode();
  EXPECT_STREQ(text.getString(), "&eacute;&eacute;猫");
}

TEST(QvStringArray, KeepsTenResultsAlive) {
  QvStringArrayW array;
  QvString{"a,,é"}.splitOnAnyOf(",", {}, false, array);
  // The empty piece was dropped, leaving two strings; the union with itself keeps duplicates and
  // makes four.
  array.Union(array);
  EXPECT_EQ(array.get_Count(), 4);

  const char16_t* const first = array.getString(1);
  // With the first call these make ten results, so the first pointer must still hold.
  for (int i = 0; i < 9; ++i) array.getString(0);
  EXPECT_EQ(std::u16string_view{first}, u"é");
  EXPECT_EQ(array.getString(4), nullptr);
  EXPECT_FALSE(array.get_LastMethodSuccess());
}

}  // namespace
}  // namespace quorvan
