#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

class LogBase;
struct QuorvanSysTime;

// How much the origin of a time, such as a remote directory listing, told of it. Conversions carry it along.
struct TimeDetail {
  bool hasTimeOfDay = true;
  bool hasSeconds = true;
  bool fromUnknownTimezone = false;
};

// An instant, in whole seconds since 1970-01-01 00:00:00 GMT.
struct QuorvanFileTime {
  int64_t unixTime = 0;
  TimeDetail detail{};

  [[nodiscard]] static QuorvanFileTime getCurrentGmt();

  // Counts of 100 nanoseconds: since 1601 for a FILETIME, since the year 1 for .NET.
  [[nodiscard]] static QuorvanFileTime fromFILETIME(uint64_t fileTime);
  [[nodiscard]] static QuorvanFileTime fromDotNetTicks(int64_t ticks);
  [[nodiscard]] uint64_t toFILETIME() const;
  [[nodiscard]] int64_t toDotNetTicks() const;

  // The seconds that, read as GMT, show the local wall clock.
  [[nodiscard]] static int64_t gmtToLocalTime(int64_t unixTime);

  [[nodiscard]] uint32_t toUnixTime32() const { return static_cast<uint32_t>(unixTime); }
  [[nodiscard]] QuorvanSysTime toSysTime() const;

  bool operator==(const QuorvanFileTime& other) const { return unixTime == other.unixTime; }
  auto operator<=>(const QuorvanFileTime& other) const { return unixTime <=> other.unixTime; }
};

// The two words of an MS-DOS time stamp, as in ZIP headers.
struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
};

// A calendar date and time, either GMT or the process's local time. It is a plain value: conversions return
// a new one. A new value is all zeros, which is no date. Fields out of range carry into their neighbours.
struct QuorvanSysTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
  bool isLocal = false;
  bool isRepeated = false;  // the second pass through an hour that the local clock shows twice
  TimeDetail detail{};

  [[nodiscard]] static QuorvanSysTime getCurrentGmt();
  [[nodiscard]] static QuorvanSysTime getCurrentLocal();

  // With `countsLocalTime` the number is a reading of the local wall clock, and the result is local.
  [[nodiscard]] static QuorvanSysTime fromUnixTime(int64_t seconds, bool countsLocalTime = false);
  [[nodiscard]] int64_t toUnixTime64() const;
  [[nodiscard]] uint32_t toUnixTime32() const { return static_cast<uint32_t>(toUnixTime64()); }
  [[nodiscard]] QuorvanFileTime toFileTime() const { return {toUnixTime64(), detail}; }

  // The same instant in the other kind. A conversion drops the milliseconds.
  [[nodiscard]] QuorvanSysTime toLocalSysTime() const;
  [[nodiscard]] QuorvanSysTime toGmtSysTime() const;
  [[nodiscard]] QuorvanSysTime converted(bool toLocal) const {
    return toLocal ? toLocalSysTime() : toGmtSysTime();
  }

  // OLE Automation dates count days from 1899-12-30. Outside the years 100 to 9999 there is none.
  [[nodiscard]] static std::optional<QuorvanSysTime> fromOleDate(double days, bool countsLocalTime);
  [[nodiscard]] double toOleDate(bool local) const;

  // Words that name no day give the current time. The words hold the fields as they stand, kept within the
  // years 1980 to 2037; an odd second is rounded up.
  [[nodiscard]] static QuorvanSysTime fromDosDateTime(DosDateTime words);
  [[nodiscard]] DosDateTime toDosDateTime() const;

  // Whether the fields name a day and a time of day. Second 60, a leap second, counts as one.
  [[nodiscard]] bool isValid() const;

  // 0 is Sunday.
  [[nodiscard]] int dayOfWeek() const;

  // What the local zone says of this instant: seconds east of Greenwich, and whether daylight saving applies.
  [[nodiscard]] int getTimezoneOffsetSecs() const;
  [[nodiscard]] bool getIsDst() const;

  [[nodiscard]] bool isAfter(const QuorvanSysTime& other) const {
    return toUnixTime64() > other.toUnixTime64();
  }

  // Local calendar days from this date to today.
  [[nodiscard]] int daysBeforeNow() const;

  // Seconds leave the value GMT. Days are those of the local calendar, and leave it local. Both fail, and
  // change nothing, when the result is out of range.
  bool addSeconds(int64_t count);
  bool addDays(int count);

  // After a failure that is logged, the value is the current local time. See date_parser.h.
  bool setFromRfc822(std::string_view text, LogBase& log);
  [[nodiscard]] std::string getRfc822String() const;

  void logDateTime(std::string_view tag, LogBase& log) const;
};

}  // namespace quorvan
