/*
 * Reads many forms of date through one parser and compares them as ISO 8601 text in GMT, then
 * writes one fixed instant in several other forms.
 */
#include "files/time/date_parser.h"
#include "support/test_support.h"

namespace quorvan::test {

using namespace _qvDateParser;

TEST(DateTexts, EveryFormIsReadAndImpossibleDatesAreNot) {
  // Year 50 is 1950 but 24 is 2024, and second 60 rolls into the next minute. /Date()/ counts
  // milliseconds and its offset is subtracted, so 10:30 with +0100 gives 09:30.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"240105103000Z", "2024-01-05T10:30:00Z"},
      {"500101000000Z", "1950-01-01T00:00:00Z"},
      {"99991231235959Z", "9999-12-31T23:59:59Z"},
      {"161231235960Z", "2017-01-01T00:00:00Z"},
      {"/Date(1704450600000+0100)/", "2024-01-05T09:30:00Z"},
      {"/Date(-86400000)/", "1969-12-31T00:00:00Z"},
      {"/Date(-86400000-0200)/", "1969-12-31T02:00:00Z"},
      {"/Date(5000000000000)/", "2128-06-11T08:53:20Z"},
      {"5000000000.5", "2128-06-11T08:53:20Z"},
      {"", "1970-01-01T00:00:00Z"},
      {"240231103000Z", "none"},
      {"240105253000Z", "none"},
      {"2401051030x0Z", "none"},
      {"/Date(99999999999999999999)/", "none"},
  };

  for (const auto& [text, expected] : cases) {
    const std::optional<QuorvanSysTime> time = parseAnyDate(text);
    EXPECT_EQ(time ? generateIso8601Gmt(*time) : "none", expected) << text;
  }
}

TEST(DateTexts, TheEnginesFormsAreWritten) {
  const QuorvanSysTime time = QuorvanSysTime::fromUnixTime(1704450600);
  EXPECT_EQ(generateUtcTime(time), "240105103000Z");
  EXPECT_EQ(generateGeneralizedTime(time), "20240105103000Z");
  EXPECT_EQ(generateIso8601Basic(time), "20240105T103000Z");
  EXPECT_EQ(generateMonthDayYear(time), "Jan 5 2024 10:30:00");
  // The sed turns the second colon, the first being the one after D, into an apostrophe.
  EXPECT_EQ(generatePdfDate(time) + "\n",
            runPeer(R"(date -d @1704450600 "+D:%Y%m%d%H%M%S%:z'" | sed "s/:/'/2")"));
  // A default time is the Unix epoch, counted in 100-nanosecond steps from 1601.
  EXPECT_EQ(QuorvanFileTime{}.toFILETIME(), 116'444'736'000'000'000u);
}

}  // namespace quorvan::test
