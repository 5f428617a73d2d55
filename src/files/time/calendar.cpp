#include "files/time/calendar.h"

namespace quorvan::calendar {
namespace {

constexpr int monthsPerYear = 12;
constexpr int monthStarts[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int64_t daysPer400Years = 146097;

constexpr int64_t leapYearsBefore(int64_t year) {
  return floorDivide(year - 1, 4) - floorDivide(year - 1, 100) + floorDivide(year - 1, 400);
}

constexpr int64_t firstDayOf(int64_t year) {
  return (year - 1970) * 365 + leapYearsBefore(year) - leapYearsBefore(1970);
}

constexpr int daysBeforeMonth(int64_t year, int64_t month) {
  return monthStarts[month - 1] + (month > 2 && isLeapYear(year));
}

}  // namespace

int daysInMonth(int year, int month) {
  if (month < 1 || month > monthsPerYear) return 0;
  return daysBeforeMonth(year, month + 1) - daysBeforeMonth(year, month);
}

int64_t dayNumberOf(const Date& date) {
  const int64_t carriedYears = floorDivide(int64_t{date.month} - 1, monthsPerYear);
  const int64_t year = date.year + carriedYears;
  const int64_t month = date.month - carriedYears * monthsPerYear;
  return firstDayOf(year) + daysBeforeMonth(year, month) + date.day - 1;
}

Date dateOf(int64_t dayNumber) {
  // The average length of a year misses by one year at most.
  int64_t year = 1970 + floorDivide(dayNumber * 400, daysPer400Years) + 1;
  while (firstDayOf(year) > dayNumber) --year;

  const auto dayOfYear = static_cast<int>(dayNumber - firstDayOf(year));
  int month = monthsPerYear;
  while (daysBeforeMonth(year, month) > dayOfYear) --month;

  return {static_cast<int>(year), month, dayOfYear - daysBeforeMonth(year, month) + 1};
}

}  // namespace quorvan::calendar
