#pragma once

#include "files/time/sys_time.h"
#include "runtime/cls_base.h"

namespace quorvan {

// The script's `DtObj`: a date as plain fields, which no setter checks.
class ClsDtObj final : public ClsBase {
public:
  // `Utc` is the opposite of `isLocal`.
  QuorvanSysTime getSysTime() const;
  void setFromSysTime(const QuorvanSysTime& time);

  int get_Year() const { return m_year; }
  void put_Year(int year) { m_year = year; }
  int get_Month() const { return m_month; }
  void put_Month(int month) { m_month = month; }
  int get_Day() const { return m_day; }
  void put_Day(int day) { m_day = day; }
  int get_Hour() const { return m_hour; }
  void put_Hour(int hour) { m_hour = hour; }
  int get_Minute() const { return m_minute; }
  void put_Minute(int minute) { m_minute = minute; }
  int get_Second() const { return m_second; }
  void put_Second(int second) { m_second = second; }
  bool get_Utc() const { return m_isUtc; }
  void put_Utc(bool isUtc) { m_isUtc = isUtc; }

  // As `struct tm` counts: years from 1900, months from 0.
  int get_StructTmYear() const { return static_cast<int>(int64_t{m_year} - tmBaseYear); }
  void put_StructTmYear(int year) { m_year = static_cast<int>(int64_t{year} + tmBaseYear); }
  int get_StructTmMonth() const { return static_cast<int>(int64_t{m_month} - 1); }
  void put_StructTmMonth(int month) { m_month = static_cast<int>(int64_t{month} + 1); }

  // Seven numbers, as in "2024 1 5 10 30 0 1". Writing first brings each field into its range.
  XString Serialize();
  void DeSerialize(const XString& text) { (void)parse(text); }

  // Whether all seven numbers were there. Those that were are stored either way.
  [[nodiscard]] bool parse(std::string_view text);

private:
  static constexpr int tmBaseYear = 1900;

  std::atomic<int> m_year = tmBaseYear;
  std::atomic<int> m_month = 1;
  std::atomic<int> m_day = 1;
  std::atomic<int> m_hour = 0;
  std::atomic<int> m_minute = 0;
  std::atomic<int> m_second = 0;
  std::atomic<bool> m_isUtc = false;
};

}  // namespace quorvan
