#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/utf8.h"
#include "files/time/calendar.h"
#include "files/time/date_parser.h"

namespace quorvan {

using calendar::secondsPerHour;
using calendar::secondsPerMinute;

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t maxIntDigits = 9;

// A cursor over the text of a date.
class DateText {
public:
  explicit DateText(std::string_view text) : m_rest{text} {}

  std::string_view rest() const { return m_rest; }
  void skipAny(std::string_view set) { m_rest = trimmedLeft(m_rest, set); }

  bool skipIf(char expected) {
    const bool found = m_rest.starts_with(expected);
    if (found) take(1);
    return found;
  }

  std::string_view takeUntil(std::string_view stops) { return take(m_rest.find_first_of(stops)); }
  std::string_view takeDigits(size_t most = npos) {
    return take(std::min(most, leadingRun(m_rest, isDigit).size()));
  }

  // A number of at most `width` digits, after any white space.
  bool read(int& value, size_t width = maxIntDigits) {
    skipAny(whitespaceChars);
    const std::optional<int> number = parseNumber<int>(takeDigits(width));
    if (number) value = *number;
    return number.has_value();
  }

private:
  std::string_view take(size_t count) {
    const std::string_view taken = m_rest.substr(0, count);
    m_rest.remove_prefix(taken.size());
    return taken;
  }

  std::string_view m_rest;
};

// "hhmm", "hh:mm" or "hh", in seconds.
std::optional<int64_t> parseZoneSize(std::string_view text) {
  DateText in{text};
  int hours = 0;
  int minutes = 0;
  if (!in.read(hours, 2)) return std::nullopt;

  in.skipIf(':');
  in.read(minutes, 2);
  return hours * secondsPerHour + minutes * secondsPerMinute;
}

// The instant at which a clock that is `offset` seconds ahead of Greenwich shows these fields.
std::optional<QuorvanSysTime> instantOf(const QuorvanSysTime& fields, int64_t offset) {
  if (!fields.isValid() || !calendar::isInRange(fields.toUnixTime64())) return std::nullopt;
  return QuorvanSysTime::fromUnixTime(fields.toUnixTime64() - offset);
}

// Three numbers between separators, as in "2024-01-05", or run together, as in "20240105".
bool readThreeNumbers(std::string_view text, char separator, size_t firstWidth, int& first, int& second,
                      int& third) {
  DateText apart{text};
  if (apart.read(first) && apart.skipIf(separator)) {
    return apart.read(second) && apart.skipIf(separator) && apart.read(third);
  }

  DateText together{text};
  return together.read(first, firstWidth) && together.read(second, 2) && together.read(third, 2);
}

std::optional<QuorvanSysTime> parseJsonDate(std::string_view text) {
  constexpr std::string_view opening = "Date(";
  DateText in{text.substr(text.find(opening) + opening.size())};

  in.skipAny(whitespaceChars);
  const int sign = in.skipIf('-') ? -1 : 1;
  const std::optional<int64_t> milliseconds = parseNumber<int64_t>(in.takeDigits());
  if (!milliseconds) return std::nullopt;

  // Only the hours of the zone count.
  in.skipAny(whitespaceChars);
  const int zoneSign = in.skipIf('-') ? -1 : in.skipIf('+');
  int zone = 0;
  in.read(zone, 4);

  const int64_t seconds = sign * *milliseconds / 1000 - zoneSign * (zone / 100) * secondsPerHour;
  if (!calendar::isInRange(seconds)) return std::nullopt;
  return QuorvanSysTime::fromUnixTime(seconds);
}

std::optional<QuorvanSysTime> parseUnixSeconds(std::string_view text, bool countsLocalTime) {
  const std::string_view digits = leadingRun(text, isDigit);
  const std::optional<int64_t> seconds = digits.empty() ? 0 : parseNumber<int64_t>(digits);
  if (!seconds || !calendar::isInRange(*seconds)) return std::nullopt;
  return QuorvanSysTime::fromUnixTime(*seconds, countsLocalTime);
}

struct Zone {
  std::string_view name;
  int hours;
  std::string_view longName = {};
};

constexpr Zone zones[] = {
    {"est", -5, "eastern standard time"},
    {"edt", -4, "eastern daylight time"},
    {"cst", -6, "central standard time"},
    {"cdt", -5, "central daylight time"},
    {"mst", -7, "mountain standard time"},
    {"mdt", -6, "mountain daylight time"},
    {"pst", -8, "pacific standard time"},
    {"pdt", -7, "pacific daylight time"},
    {"a", -1},
    {"m", -12},
    {"n", 1},
    {"y", 12},
};

// RFC 822, section 5, and what mail and web servers have made of it. Reads lower-case text.
class Rfc822Reader {
public:
  Rfc822Reader(std::string_view text, LogBase& log) : m_in{text}, m_log{log} { skipWeekday(); }

  bool isEmpty() const { return m_in.rest().empty(); }

  std::optional<QuorvanSysTime> read() {
    if (!readDate() || !readTime()) return std::nullopt;

    const std::optional<int64_t> offset = offsetOf(readZoneWord());
    if (!offset) return m_log.fail("parseRfc822Date: invalid timezone");

    const std::optional<QuorvanSysTime> time = instantOf(m_fields, *offset);
    if (!time) return m_log.fail("parseRfc822Date: no such date or time");
    return time;
  }

private:
  static constexpr std::string_view dateSeparators = " \t-";

  void skipWeekday() {
    constexpr std::string_view weekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

    m_in.skipAny(blankChars);
    if (std::ranges::count(weekdays, m_in.rest().substr(0, 3)) == 0) return;

    m_in.takeUntil(" \t,");
    m_in.skipAny(blankChars);
    m_in.skipIf(',');
    m_in.skipAny(blankChars);
  }

  bool readDate() {
    const bool isDayFirst = isDigit(m_in.rest().front());
    const bool hasBoth = isDayFirst ? readDay() && readMonthWord() : readMonthWord() && readDay();
    return hasBoth && readYear() && lookUpMonth();
  }

  bool readDay() {
    const std::string_view digits = m_in.takeDigits();
    if (digits.size() > 3) return m_log.fail("parseRfc822Date: day part contains non-numeric chars");

    m_fields.day = parseNumber<int>(digits).value_or(0);
    if (m_fields.day < 1 || m_fields.day > 31) return m_log.fail("parseRfc822Date: day out of range (1-31)");

    m_in.skipAny(dateSeparators);
    return true;
  }

  bool readMonthWord() {
    m_monthWord = m_in.takeUntil(" \t\n-");
    if (m_monthWord.size() > 5) return m_log.fail("parseRfc822Date: month string is too long");

    m_in.skipAny(dateSeparators);
    return true;
  }

  bool readYear() {
    const std::string_view digits = m_in.takeDigits();
    if (digits.size() > 6) return m_log.fail("parseRfc822Date: year string is too long");

    m_fields.year = parseNumber<int>(digits).value_or(0);
    if (m_fields.year < 1900) m_fields.year += m_fields.year < 50 ? 2000 : 1900;
    return true;
  }

  bool lookUpMonth() {
    constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug",
                                           "sep", "oct", "nov", "dec", "ian", "fev", "mar", "apr",
                                           "mai", "jun", "jul", "aug", "set", "okt", "nov", "dez"};

    const auto* found = std::ranges::find(months, m_monthWord.substr(0, 3));
    if (found == std::end(months)) {
      return m_log.fail("parseRfc822Date: invalid month abbreviation", "monthAbbrev", m_monthWord);
    }
    m_fields.month = static_cast<int>(found - months) % 12 + 1;
    return true;
  }

  bool readTime() {
    if (!m_in.read(m_fields.hour) || !m_in.skipIf(':') || !m_in.read(m_fields.minute)) {
      return m_log.fail("parseRfc822Date: HH:MM:SS not found");
    }
    if (m_in.skipIf(':')) m_in.read(m_fields.second);

    m_in.takeUntil(blankChars);
    return true;
  }

  void skipToZone() {
    m_in.skipAny(blankChars);
    m_in.skipIf('+');
    m_in.skipAny(blankChars);
  }

  // Long zone names are known only after "am" or "pm".
  std::string_view readZoneWord() {
    skipToZone();
    const std::string_view word = m_in.takeUntil(whitespaceChars);
    if (m_log.isVerbose()) m_log.logData("zoneStr", word.empty() ? "gmt" : word);
    if (word != "am" && word != "pm") return word;

    if (m_fields.hour <= 12) m_fields.hour = m_fields.hour % 12 + (word == "pm" ? 12 : 0);

    skipToZone();
    const auto* zone = std::ranges::find(zones, m_in.rest(), &Zone::longName);
    return zone != std::end(zones) && !isEmpty() ? zone->name : m_in.takeUntil(whitespaceChars);
  }

  static std::optional<int64_t> offsetOf(std::string_view word) {
    if (word.starts_with('-')) {
      const std::optional<int64_t> size = parseZoneSize(word.substr(1));
      return size ? std::optional{-*size} : size;
    }
    if (!word.empty() && isDigit(word.front())) return parseZoneSize(word);

    const auto* zone = std::ranges::find(zones, word, &Zone::name);
    return zone == std::end(zones) ? 0 : zone->hours * secondsPerHour;
  }

  DateText m_in;
  LogBase& m_log;
  QuorvanSysTime m_fields;
  std::string_view m_monthWord;
};

}  // namespace

bool QuorvanSysTime::setFromRfc822(std::string_view original, LogBase& log) {
  constexpr size_t maxLength = 199;
  if (log.isVerbose()) log.logData("parseRfc822Date", original);

  // A leading byte-order mark, with which no date begins, is passed over.
  std::string text{withoutUtf8Bom(original).substr(0, maxLength)};
  if (text.starts_with('"')) std::erase(text, '"');

  std::optional<QuorvanSysTime> time;
  if (text.size() > 10 && text[4] == '-' && text[7] == '-' && text[10] == 'T') {
    time = _qvDateParser::parseIso8601(text);
  } else {
    toLowerCase(text);
    Rfc822Reader reader{text, log};
    if (reader.isEmpty()) return false;
    time = reader.read();
  }

  *this = time ? *time : getCurrentLocal();
  if (!time) return log.fail("Returning current date/time");
  return true;
}

namespace _qvDateParser {

std::optional<QuorvanSysTime> parseRfc822Date(std::string_view text, LogBase& log) {
  QuorvanSysTime time;
  if (!time.setFromRfc822(text, log)) return std::nullopt;
  return time;
}

std::optional<QuorvanSysTime> parseIso8601(std::string_view text) {
  QuorvanSysTime fields;
  DateText in{text};
  if (!readThreeNumbers(in.takeUntil("T"), '-', 4, fields.year, fields.month, fields.day) ||
      !in.skipIf('T') ||
      !readThreeNumbers(in.takeUntil("+-"), ':', 2, fields.hour, fields.minute, fields.second)) {
    return std::nullopt;
  }

  int64_t offset = 0;
  if (const std::string_view zone = in.rest(); !zone.empty()) {
    const std::optional<int64_t> size = parseZoneSize(zone.substr(1));
    if (!size) return std::nullopt;
    offset = zone.front() == '-' ? -*size : *size;
  }

  // ISO 8601 may write the end of a day as 24:00:00.
  if (fields.hour == 24 && fields.minute == 0 && fields.second == 0) {
    fields.hour = 0;
    offset -= calendar::secondsPerDay;
  }
  return instantOf(fields, offset);
}

std::optional<QuorvanSysTime> parseUtcTimeDigits(std::string_view text, bool fourDigitYear,
                                                 int firstYearOf1900s) {
  const size_t yearWidth = fourDigitYear ? 4 : 2;
  if (leadingRun(text, isDigit).size() < yearWidth + 10) return std::nullopt;

  QuorvanSysTime fields;
  DateText in{text};
  in.read(fields.year, yearWidth);
  for (int* field : {&fields.month, &fields.day, &fields.hour, &fields.minute, &fields.second})
    in.read(*field, 2);

  if (!fourDigitYear) fields.year += fields.year < firstYearOf1900s ? 2000 : 1900;
  return instantOf(fields, 0);
}

std::optional<QuorvanSysTime> parseAnyDate(std::string_view text, bool numberCountsLocalTime) {
  constexpr size_t utcTimeLength = 13;
  constexpr size_t generalizedTimeLength = 15;

  if (containsSubstring(text, "Date(") && containsChar(text, '/')) return parseJsonDate(text);

  if (containsChar(text, 'T') && std::ranges::count(text, ':') == 2 && std::ranges::count(text, '-') >= 2) {
    if (const std::optional<QuorvanSysTime> time = parseIso8601(text)) return time;
  }
  if (isDecimalNumber(text, true)) return parseUnixSeconds(text, numberCountsLocalTime);

  const bool hasX509Length = text.size() == utcTimeLength || text.size() == generalizedTimeLength;
  if (hasX509Length && text.ends_with('Z') && !containsAnyOf(text, ":-")) {
    return parseUtcTimeDigits(text, text.size() == generalizedTimeLength);
  }

  LogNull quiet;
  return parseRfc822Date(text, quiet);
}

}  // namespace _qvDateParser
}  // namespace quorvan
