/*
 * Turns calendar values into text: RFC 822 mail dates, ISO 8601, the ASN.1 time forms, PDF dates
 * and log lines. generateFromPattern fills the numeric fields into a pattern, and the small
 * helpers before it add names and the zone suffix. Neither converts between GMT and local time:
 * they print the fields as they stand, so a writer that promises a certain zone converts its
 * argument first. fixInvalidSysTime instead works in place and swaps fields that are out of range
 * for usable ones.
 */
#include <algorithm>
#include <cstdlib>

#include "core/log_base.h"
#include "files/time/calendar.h"
#include "files/time/date_parser.h"

namespace quorvan {
namespace {

// Indexed by dayOfWeek(), so Sunday must stay first.
constexpr std::string_view weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Pads to at least `width` digits and never cuts: 7 in width 2 gives "07", 12345 in width 4 stays
// whole. The sign comes on top of the width, so -5 gives "-05". Widening to 64 bits first lets
// std::abs take the lowest int, whose magnitude an int cannot hold.
std::string padded(int value, size_t width) {
  std::string digits = std::to_string(std::abs(int64_t{value}));
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? '-' + digits : digits;
}

// A month outside 1 to 12 gives "Jan", which keeps the index inside the table.
std::string monthName(const QuorvanSysTime& time) {
  return std::string{months[time.month >= 1 && time.month <= 12 ? time.month - 1 : 0]};
}

// The test of isLocal matters: for a GMT value getTimezoneOffsetSecs tells the local zone's offset
// at that instant, not the zero that belongs to the printed fields.
int offsetMinutes(const QuorvanSysTime& time) {
  return time.isLocal ? time.getTimezoneOffsetSecs() / 60 : 0;
}

std::string zoneText(const QuorvanSysTime& time, const char* separator) {
  const int minutes = offsetMinutes(time);
  // The sign is taken from the whole offset, because the hours alone would lose it: -30 minutes
  // has 0 hours and must give "-0030". With an empty separator, -210 gives "-0330".
  return (minutes < 0 ? '-' : '+') + padded(std::abs(minutes) / 60, 2) + separator +
         padded(std::abs(minutes) % 60, 2);
}

// The name also stands for a local time whose offset is zero, not just for a GMT value.
std::string zoneTextOr(const char* atGreenwich, const QuorvanSysTime& time) {
  return offsetMinutes(time) == 0 ? atGreenwich : zoneText(time, "");
}

// The apostrophe both separates and ends the offset: 60 minutes give "+01'00'", and GMT gives
// "+00'00'".
std::string pdfZoneText(const QuorvanSysTime& time) {
  return zoneText(time, "'") + '\'';
}

// Ends in a space, ready for the caller's zone: the start of 1970 gives "Thu, 01 Jan 1970 00:00:00
// ".
std::string rfc822WithoutZone(const QuorvanSysTime& time) {
  return std::string{weekdays[time.dayOfWeek()]} + ", " + padded(time.day, 2) + ' ' + monthName(time) + ' ' +
         std::to_string(time.year) + _qvDateParser::generateFromPattern(" hh:mm:ss ", time);
}

}  // namespace

namespace _qvDateParser {

// At each position a token is replaced by its field, or else one character is copied. Case counts:
// "MM" is the month and "mm" the minute. In "DDThh" the "T" is copied because "TZD" does not match
// there, and a lone "Z" is plain text that promises GMT without converting to it.
std::string generateFromPattern(std::string_view pattern, const QuorvanSysTime& time) {
  struct Token {
    std::string_view text;
    int QuorvanSysTime::*field;
  };
  static constexpr Token tokens[] = {{"YYYY", &QuorvanSysTime::year}, {"MM", &QuorvanSysTime::month},
                                     {"DD", &QuorvanSysTime::day},    {"hh", &QuorvanSysTime::hour},
                                     {"mm", &QuorvanSysTime::minute}, {"ss", &QuorvanSysTime::second}};
  constexpr std::string_view zoneToken = "TZD";

  std::string text;
  while (!pattern.empty()) {
    const auto* token =
        std::ranges::find_if(tokens, [&](const Token& t) { return pattern.starts_with(t.text); });
    if (token != std::end(tokens)) {
      // The token's length is the field's least width, so "YYYY" writes the year 800 as "0800".
      text += padded(time.*token->field, token->text.size());
      pattern.remove_prefix(token->text.size());
    } else if (pattern.starts_with(zoneToken)) {
      text += zoneTextOr("Z", time);
      pattern.remove_prefix(zoneToken.size());
    } else {
      text += pattern.front();
      pattern.remove_prefix(1);
    }
  }
  return text;
}

// Keeps the kind of `time`: a GMT value ends in "GMT", a local one in its offset, such as "+0200".
std::string generateDateRFC822(const QuorvanSysTime& time) {
  return rfc822WithoutZone(time) + zoneTextOr("GMT", time);
}

std::string generateCurrentGmtDateRFC822() {
  return generateDateRFC822(QuorvanSysTime::getCurrentGmt());
}

std::string generateCurrentDateRFC822() {
  const QuorvanSysTime now = QuorvanSysTime::getCurrentLocal();
  // Calls zoneText directly, so a local zone at offset zero reads "+0000" here and not "GMT".
  return rfc822WithoutZone(now) + zoneText(now, "");
}

std::string generateCurrentDateIso8601() {
  const QuorvanSysTime now = QuorvanSysTime::getCurrentLocal();
  // The offset has no colon here, as in "+0200", while generateDateIso8601 writes "+02:00".
  return generateFromPattern("YYYY-MM-DDThh:mm:ss", now) + zoneText(now, "");
}

std::string generateDateIso8601(const QuorvanSysTime& time, bool local, bool withMilliseconds,
                                bool withSeconds) {
  if (!local) return generateIso8601Gmt(time);

  // By way of GMT, so that a reading which the clock skipped in spring is written as one that it showed.
  const QuorvanSysTime localTime = time.toGmtSysTime().toLocalSysTime();
  std::string text = generateFromPattern(withSeconds ? "YYYY-MM-DDThh:mm:ss" : "YYYY-MM-DDThh:mm", localTime);
  // Taken from `time`, since localTime has been through whole seconds and its milliseconds are 0.
  if (withMilliseconds) text += '.' + padded(time.milliseconds, 3);
  return text + zoneText(localTime, ":");
}

std::string generateIso8601Gmt(const QuorvanSysTime& time) {
  // The conversion is what makes the literal "Z" true for a local argument.
  return generateFromPattern("YYYY-MM-DDThh:mm:ssZ", time.toGmtSysTime());
}

std::string generateIso8601Basic(const QuorvanSysTime& time) {
  return generateFromPattern("YYYYMMDDThhmmssZ", time.toGmtSysTime());
}

std::string generateUtcTime(const QuorvanSysTime& time) {
  const QuorvanSysTime gmt = time.toGmtSysTime();
  // Only the year's last two digits are written, so the century is lost: noon GMT on 1 June 2027
  // gives "270601120000Z".
  return padded(gmt.year % 100, 2) + generateFromPattern("MMDDhhmmssZ", gmt);
}

std::string generateGeneralizedTime(const QuorvanSysTime& time) {
  return generateFromPattern("YYYYMMDDhhmmssZ", time.toGmtSysTime());
}

std::string generatePdfDate(const QuorvanSysTime& time) {
  const QuorvanSysTime local = time.toLocalSysTime();
  // The offset must come from the same converted value as the fields, or the two would not name
  // one instant. Noon GMT in a zone two hours east gives "D:20270601140000+02'00'" on 1 June 2027.
  return generateFromPattern("D:YYYYMMDDhhmmss", local) + pdfZoneText(local);
}

std::string generateDotDate(const QuorvanSysTime& time) {
  const QuorvanSysTime local = time.toLocalSysTime();
  return generateFromPattern("YYYY.MM.DD hh:mm:ss ", local) + pdfZoneText(local);
}

// Writes the fields with no conversion and no zone, and the day without padding, as in "Jun 1 2027
// 12:00:00".
std::string generateMonthDayYear(const QuorvanSysTime& time) {
  return monthName(time) + ' ' + std::to_string(time.day) + generateFromPattern(" YYYY hh:mm:ss", time);
}

void fixInvalidSysTime(QuorvanSysTime& time) {
  struct Range {
    int QuorvanSysTime::*field;
    int least;
    int most;
  };
  static constexpr Range ranges[] = {
      {&QuorvanSysTime::year, 1960, 5000}, {&QuorvanSysTime::month, 1, 12},
      {&QuorvanSysTime::hour, 0, 23},      {&QuorvanSysTime::minute, 0, 59},
      {&QuorvanSysTime::second, 0, 59},    {&QuorvanSysTime::milliseconds, 0, 9999}};

  // Read once, so that all replaced fields come from the same moment.
  const QuorvanSysTime now = QuorvanSysTime::getCurrentGmt();
  for (const auto& [field, least, most] : ranges) {
    if (time.*field < least || time.*field > most) time.*field = now.*field;
  }
  // Must follow the loop, because the length of the month depends on the repaired year and month.
  // A day that does not fit becomes the first, not today's: 30 February turns into 1 February.
  if (time.day < 1 || time.day > calendar::daysInMonth(time.year, time.month)) time.day = 1;
}

}  // namespace _qvDateParser

std::string QuorvanSysTime::getRfc822String() const {
  return _qvDateParser::generateDateRFC822(*this);
}

void QuorvanSysTime::logDateTime(std::string_view tag, LogBase& log) const {
  const LogContextExitor context{log, tag};
  const std::string date = std::to_string(month) + '/' + std::to_string(day) + '/' + std::to_string(year);
  // The hour goes without padding but minutes and seconds keep two digits, as in "9:05:00".
  const std::string time = std::to_string(hour) + _qvDateParser::generateFromPattern(":mm:ss", *this);

  log.logData(isLocal ? "localDateTime" : "gmtDateTime", date + ' ' + time);
  if (detail.fromUnknownTimezone) log.logDataLong("fromUnknownTimezone", 1);
}

void LogBase::logCurrentDate(std::string_view tag, bool gmt) {
  logData(tag,
          gmt ? _qvDateParser::generateCurrentGmtDateRFC822() : _qvDateParser::generateCurrentDateRFC822());
}

}  // namespace quorvan
