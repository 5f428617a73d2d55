/*
 * Converts between instants, calendar fields and the FILETIME, .NET, OLE and MS-DOS forms of a
 * time. Seconds since 1970 are the hub: toUnixTime64 turns fields into seconds, and fromUnixTime
 * turns seconds back into fields. For a local reading, instantOfLocalTime looks up the zone's
 * offset and uses isRepeated, which toLocalSysTime sets, to tell the two passes of a repeated hour
 * apart. fromUnixTime starts a fresh value with no milliseconds and default detail, so a caller
 * that wants those kept copies them over afterwards.
 */
#include "files/time/sys_time.h"

#include <algorithm>
#include <cmath>

#include "files/time/calendar.h"
#include "platform/clock.h"
#include "platform/time_zone.h"

namespace quorvan {

using namespace calendar;

namespace {

// FILETIME and .NET both count in units of 100 nanoseconds.
constexpr int64_t ticksPerSecond = 10'000'000;
constexpr int64_t secondsFrom1601To1970 = 11'644'473'600;
constexpr int64_t secondsFromYear1To1970 = 62'135'596'800;

// 1970-01-01 counted in days from 1899-12-30, the OLE day zero.
constexpr int64_t oleDayOf1970 = 25569;
constexpr double firstOleDate = -657434.0;
constexpr double lastOleDate = 2958465.0;
// 1900-01-01, what toOleDate returns for fields that name no date it can express.
constexpr double oleDateOfInvalidDay = 2.0;

constexpr int firstDosYear = 1980;
constexpr int lastDosYear = 2037;
// The weekday of 1970-01-01, day number 0, counting from Sunday as 0.
constexpr int thursday = 4;

int64_t dayNumberOf(const QuorvanSysTime& time) {
  return calendar::dayNumberOf({time.year, time.month, time.day});
}

// Fields out of range are not rejected: hour 25 gives 90,000 seconds, which runs an hour into the
// next day once added to the day's start.
int64_t secondOfDay(const QuorvanSysTime& time) {
  return time.hour * secondsPerHour + time.minute * secondsPerMinute + time.second;
}

// The fields read as GMT, whatever their kind.
int64_t wallSecondsOf(const QuorvanSysTime& time) {
  return dayNumberOf(time) * secondsPerDay + secondOfDay(time);
}

int offsetAt(int64_t unixTime) {
  return platform::zoneRuleAt(unixTime).utcOffset;
}

// Near a change of the clocks a reading may occur twice, or never: it then counts by the earlier offset.
int64_t instantOfLocalTime(int64_t wallSeconds, bool isRepeated) {
  // The true instant is not known yet, so the offset is sampled a day to each side of the reading,
  // further than any zone lies from GMT. Equal offsets settle the case.
  const int before = offsetAt(wallSeconds - secondsPerDay);
  const int after = offsetAt(wallSeconds + secondsPerDay);
  if (before == after) return wallSeconds - before;

  // An offset fits if it is in force at the instant it yields. Say the clock falls from +2 to +1
  // hours at 01:00 GMT: 02:30 fits both, as 00:30 GMT and, when isRepeated, as 01:30 GMT. In
  // spring, from +1 to +2 at 01:00 GMT, 02:30 fits neither and counts by +1, as 01:30 GMT, which
  // the clock shows as 03:30.
  const bool fitsBefore = offsetAt(wallSeconds - before) == before;
  const bool fitsAfter = offsetAt(wallSeconds - after) == after;
  return wallSeconds - (fitsAfter && (isRepeated || !fitsBefore) ? after : before);
}

// Wraps where a signed product would overflow, some 29,000 years from now.
uint64_t ticksOf(int64_t unixTime, int64_t epochShift) {
  return (static_cast<uint64_t>(unixTime) + epochShift) * ticksPerSecond;
}

// The bit fields of a DOS time can hold more than a clock shows, such as hour 31 or minute 63.
int zeroAbove(int value, int limit) {
  return value > limit ? 0 : value;
}

}  // namespace

QuorvanFileTime QuorvanFileTime::getCurrentGmt() {
  return QuorvanSysTime::getCurrentGmt().toFileTime();
}

QuorvanFileTime QuorvanFileTime::fromFILETIME(uint64_t fileTime) {
  // Dividing while still unsigned brings any 64-bit count into the range of int64_t before the
  // epoch is shifted. Fractions of a second are dropped.
  return {static_cast<int64_t>(fileTime / ticksPerSecond) - secondsFrom1601To1970};
}

QuorvanFileTime QuorvanFileTime::fromDotNetTicks(int64_t ticks) {
  return {ticks / ticksPerSecond - secondsFromYear1To1970};
}

uint64_t QuorvanFileTime::toFILETIME() const {
  return ticksOf(unixTime, secondsFrom1601To1970);
}

int64_t QuorvanFileTime::toDotNetTicks() const {
  // The cast turns a wrapped unsigned product back into a negative count, as for an instant before
  // the year 1.
  return static_cast<int64_t>(ticksOf(unixTime, secondsFromYear1To1970));
}

int64_t QuorvanFileTime::gmtToLocalTime(int64_t unixTime) {
  return unixTime + offsetAt(unixTime);
}

QuorvanSysTime QuorvanFileTime::toSysTime() const {
  QuorvanSysTime time = QuorvanSysTime::fromUnixTime(unixTime);
  // fromUnixTime knows nothing of the origin, so the detail is put back here.
  time.detail = detail;
  return time;
}

QuorvanSysTime QuorvanSysTime::getCurrentGmt() {
  const int64_t nowMs = platform::unixTimeMicroseconds() / 1000;
  QuorvanSysTime time = fromUnixTime(nowMs / 1000);
  time.milliseconds = static_cast<int>(nowMs % 1000);
  return time;
}

QuorvanSysTime QuorvanSysTime::getCurrentLocal() {
  // One reading of the clock serves both the fields and the milliseconds, which the conversion
  // drops.
  const QuorvanSysTime gmt = getCurrentGmt();
  QuorvanSysTime local = gmt.toLocalSysTime();
  local.milliseconds = gmt.milliseconds;
  return local;
}

// Seconds beyond the limit are clamped, not refused, so a caller that must report them has to
// check first, as addSeconds does.
QuorvanSysTime QuorvanSysTime::fromUnixTime(int64_t seconds, bool countsLocalTime) {
  constexpr int64_t limit = maxUnixTime + secondsPerDay;  // leaves room for a zone's offset
  seconds = std::clamp(seconds, -limit, limit);

  // Rounds down so that the time of day is never negative: -1 gives day -1 and second 86,399,
  // which is 1969-12-31 23:59:59.
  const int64_t dayNumber = floorDivide(seconds, secondsPerDay);
  const int64_t ofDay = seconds - dayNumber * secondsPerDay;
  const Date date = dateOf(dayNumber);
  return {.year = date.year,
          .month = date.month,
          .day = date.day,
          .hour = static_cast<int>(ofDay / secondsPerHour),
          .minute = static_cast<int>(ofDay % secondsPerHour / secondsPerMinute),
          .second = static_cast<int>(ofDay % secondsPerMinute),
          .isLocal = countsLocalTime};
}

int64_t QuorvanSysTime::toUnixTime64() const {
  const int64_t wallSeconds = wallSecondsOf(*this);
  return isLocal ? instantOfLocalTime(wallSeconds, isRepeated) : wallSeconds;
}

QuorvanSysTime QuorvanSysTime::toLocalSysTime() const {
  if (isLocal) return *this;

  const int64_t instant = toUnixTime64();
  QuorvanSysTime local = fromUnixTime(QuorvanFileTime::gmtToLocalTime(instant), true);
  // isRepeated is still false here, so the reading maps back to its first pass. A different
  // instant means that this is the second: with clocks going from +2 to +1 hours at 01:00 GMT,
  // 01:30 GMT shows 02:30, which reads back as 00:30 GMT.
  local.isRepeated = local.toUnixTime64() != instant;
  local.detail = detail;
  return local;
}

QuorvanSysTime QuorvanSysTime::toGmtSysTime() const {
  // Goes through QuorvanFileTime so that the detail survives. A value already GMT is returned
  // whole, milliseconds included.
  return isLocal ? toFileTime().toSysTime() : *this;
}

// The fraction of a negative OLE date still counts forward from midnight: -1.25 is day -1 at 06:00.
std::optional<QuorvanSysTime> QuorvanSysTime::fromOleDate(double days, bool countsLocalTime) {
  // Written as a negated range test so that NaN, which fails every comparison, is refused too.
  if (!(days >= firstOleDate && days <= lastOleDate)) return std::nullopt;

  const auto wholeDays = static_cast<int64_t>(days);
  // Rounding absorbs the error of the binary fraction. A result of 86,400 does no harm, as adding
  // it to the day's start carries into the next day.
  const int64_t ofDay = std::llround(std::fabs(days - static_cast<double>(wholeDays)) * secondsPerDay);
  return fromUnixTime((wholeDays - oleDayOf1970) * secondsPerDay + ofDay, countsLocalTime);
}

double QuorvanSysTime::toOleDate(bool local) const {
  const QuorvanSysTime time = converted(local);
  const auto days = static_cast<double>(dayNumberOf(time) + oleDayOf1970);
  if (!time.isValid() || days > lastOleDate) return oleDateOfInvalidDay;

  const double fraction = static_cast<double>(secondOfDay(time)) / secondsPerDay;
  // Below zero the fraction is subtracted, to mirror fromOleDate: day -1 at 06:00 gives -1.25.
  return days >= 0 ? days + fraction : days - fraction;
}

QuorvanSysTime QuorvanSysTime::fromDosDateTime(DosDateTime words) {
  // The date word holds 7 bits of year, 4 of month and 5 of day: 23073 is 45, 1 and 1, so
  // 2025-01-01. The time word holds 5 bits of hour, 6 of minute and 5 of seconds halved. It
  // carries no zone, hence a local time marked as of unknown zone.
  const QuorvanSysTime time{.year = (words.date >> 9) + firstDosYear,
                            .month = (words.date >> 5) & 15,
                            .day = words.date & 31,
                            .hour = zeroAbove(words.time >> 11, 23),
                            .minute = zeroAbove((words.time >> 5) & 63, 59),
                            .second = zeroAbove((words.time & 31) * 2, 59),
                            .isLocal = true,
                            .detail = {.fromUnknownTimezone = true}};
  // Day 0, or a month outside 1 to 12, gives the current time, and that value is GMT, not local.
  return time.day == 0 || daysInMonth(time.year, time.month) == 0 ? getCurrentGmt() : time;
}

DosDateTime QuorvanSysTime::toDosDateTime() const {
  QuorvanSysTime time = *this;
  time.year = std::clamp(year, firstDosYear, lastDosYear);
  // Adding the second by way of fromUnixTime carries it through all fields, so 12:00:59 becomes
  // 12:01:00. Wall seconds are used, so the reading is not moved to another zone.
  if (second % 2 != 0) time = fromUnixTime(wallSecondsOf(time) + 1);

  const int years = std::clamp(time.year, firstDosYear, lastDosYear) - firstDosYear;
  return {static_cast<uint16_t>(years << 9 | (time.month & 15) << 5 | (time.day & 31)),
          static_cast<uint16_t>((time.hour & 31) << 11 | (time.minute & 63) << 5 | (time.second / 2 & 31))};
}

bool QuorvanSysTime::isValid() const {
  return day >= 1 && day <= daysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 60;
}

int QuorvanSysTime::dayOfWeek() const {
  // Without this a month that does not exist would reach the day arithmetic. The result stays
  // within 0 to 6, which rfc822WithoutZone relies on as an index.
  if (daysInMonth(year, month) == 0) return 0;

  const int64_t days = dayNumberOf(*this) + thursday;
  // Rounding down keeps days before 1970 right: 1969-12-27 is day -5, so -1 after the shift, and
  // gives 6, Saturday.
  return static_cast<int>(days - floorDivide(days, 7) * 7);
}

int QuorvanSysTime::getTimezoneOffsetSecs() const {
  const int64_t instant = toUnixTime64();
  // For a local value the offset follows from the instant already chosen, so it honours isRepeated
  // and agrees with toUnixTime64.
  return isLocal ? static_cast<int>(wallSecondsOf(*this) - instant) : offsetAt(instant);
}

bool QuorvanSysTime::getIsDst() const {
  return platform::zoneRuleAt(toUnixTime64()).isDst;
}

int QuorvanSysTime::daysBeforeNow() const {
  // Compares calendar dates, not spans of 24 hours: one minute before last midnight is already 1
  // day ago. A future date gives a negative number.
  return static_cast<int>(dayNumberOf(getCurrentLocal()) - dayNumberOf(toLocalSysTime()));
}

bool QuorvanSysTime::addSeconds(int64_t count) {
  if (count == 0) return true;

  int64_t sum = 0;
  // The sum is checked before anything is assigned, which is what leaves the value unchanged on
  // failure.
  if (__builtin_add_overflow(toUnixTime64(), count, &sum) || !isInRange(sum)) return false;

  *this = fromUnixTime(sum);
  return true;
}

bool QuorvanSysTime::addDays(int count) {
  const QuorvanSysTime local = toLocalSysTime();
  // The limits of OLE dates, the years 100 to 9999, bound the result. Days are added to the wall
  // clock, so noon stays noon even when the clocks change between and the day has 23 or 25 hours.
  const auto oleDay = static_cast<double>(dayNumberOf(local) + count + oleDayOf1970);
  if (oleDay < firstOleDate || oleDay > lastOleDate) return false;

  *this = count == 0 ? local : fromUnixTime(wallSecondsOf(local) + count * secondsPerDay, true);
  return true;
}

}  // namespace quorvan
