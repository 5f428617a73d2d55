#pragma once

#include <cstdint>

// Arithmetic of the proleptic Gregorian calendar.
namespace quorvan::calendar {

constexpr int64_t secondsPerMinute = 60;
constexpr int64_t secondsPerHour = 3600;
constexpr int64_t secondsPerDay = 86400;

// Instants are kept within the range of a JavaScript Date, 100 million days either side of 1970.
constexpr int64_t maxUnixTime = 100'000'000 * secondsPerDay;

struct Date {
  int year;
  int month;
  int day;
};

constexpr bool isInRange(int64_t unixTime) {
  return unixTime >= -maxUnixTime && unixTime <= maxUnixTime;
}

constexpr bool isLeapYear(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Rounds toward the past, where `/` rounds toward 1970.
constexpr int64_t floorDivide(int64_t value, int64_t divisor) {
  return value / divisor - (value % divisor < 0);
}

// 0 for a month outside 1 to 12.
int daysInMonth(int year, int month);

// Days since 1970-01-01. A month or day out of range carries into its neighbour.
int64_t dayNumberOf(const Date& date);
Date dateOf(int64_t dayNumber);

}  // namespace quorvan::calendar
