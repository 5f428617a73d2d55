#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/time/sys_time.h"

// Dates as text. The readers give GMT and refuse a day or a time that does not exist.
namespace quorvan::_qvDateParser {

// "Fri, 05 Jan 2024 10:30:00 GMT". Lenient: the weekday, the seconds and the zone may be missing, the month
// may come first, "am" or "pm" may follow the time, an unknown zone is GMT, and ISO 8601 is understood too.
[[nodiscard]] std::optional<QuorvanSysTime> parseRfc822Date(std::string_view text, LogBase& log);

// "2024-01-05T11:30:00+01:00" or "20240105T103000Z". The seconds are required; their fraction is dropped.
[[nodiscard]] std::optional<QuorvanSysTime> parseIso8601(std::string_view text);

// The digits of an X.509 UTCTime (YYMMDDhhmmss) or GeneralizedTime (YYYYMMDDhhmmss); what follows them is
// ignored. Two-digit years below `firstYearOf1900s` lie after 2000.
[[nodiscard]] std::optional<QuorvanSysTime> parseUtcTimeDigits(std::string_view text, bool fourDigitYear,
                                                               int firstYearOf1900s = 50);

// Any of the above, a JSON date ("/Date(1704450600000)/") or a number of Unix seconds. With
// `numberCountsLocalTime` that number is a reading of the local wall clock.
[[nodiscard]] std::optional<QuorvanSysTime> parseAnyDate(std::string_view text,
                                                         bool numberCountsLocalTime = false);

// The fields as they stand: "Fri, 05 Jan 2024 10:30:00 GMT", or "... 11:30:00 +0100" for a local time.
std::string generateDateRFC822(const QuorvanSysTime& time);
std::string generateCurrentGmtDateRFC822();

// The current local time, always with a numeric zone: "Fri, 05 Jan 2024 11:30:00 +0100",
// "2024-01-05T11:30:00+0100".
std::string generateCurrentDateRFC822();
std::string generateCurrentDateIso8601();

// "2024-01-05T11:30:00+01:00" when `local`, else what `generateIso8601Gmt` gives.
std::string generateDateIso8601(const QuorvanSysTime& time, bool local, bool withMilliseconds = false,
                                bool withSeconds = true);
std::string generateIso8601Gmt(const QuorvanSysTime& time);    // "2024-01-05T10:30:00Z"
std::string generateIso8601Basic(const QuorvanSysTime& time);  // "20240105T103000Z"

// The two times of X.509.
std::string generateUtcTime(const QuorvanSysTime& time);          // "240105103000Z"
std::string generateGeneralizedTime(const QuorvanSysTime& time);  // "20240105103000Z"

// In local time, for PDF signatures.
std::string generatePdfDate(const QuorvanSysTime& time);  // "D:20240105113000+01'00'"
std::string generateDotDate(const QuorvanSysTime& time);  // "2024.01.05 11:30:00 +01'00'"

// The fields as they stand: "Jan 5 2024 10:30:00".
std::string generateMonthDayYear(const QuorvanSysTime& time);

// `pattern` with YYYY, MM, DD, hh, mm and ss replaced by the fields, and TZD by "Z" or an offset such as
// "+0100".
std::string generateFromPattern(std::string_view pattern, const QuorvanSysTime& time);

// Replaces each field that is out of range by that of the current time, and a day that the month lacks by 1.
void fixInvalidSysTime(QuorvanSysTime& time);

}  // namespace quorvan::_qvDateParser
