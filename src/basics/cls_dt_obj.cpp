#include "basics/cls_dt_obj.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"

namespace quorvan {
namespace {

std::optional<int> takeNumber(std::string_view& text) {
  text = trimmedLeft(text);

  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{}) return std::nullopt;

  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return number;
}

std::string clampedText(std::atomic<int>& field, int least, int most) {
  field = std::clamp(field.load(), least, most);
  return std::to_string(field) + ' ';
}

}  // namespace

QuorvanSysTime ClsDtObj::getSysTime() const {
  return {.year = m_year,
          .month = m_month,
          .day = m_day,
          .hour = m_hour,
          .minute = m_minute,
          .second = m_second,
          .isLocal = !m_isUtc};
}

void ClsDtObj::setFromSysTime(const QuorvanSysTime& time) {
  m_year = time.year;
  m_month = time.month;
  m_day = time.day;
  m_hour = time.hour;
  m_minute = time.minute;
  m_second = time.second;
  m_isUtc = !time.isLocal;
}

XString ClsDtObj::Serialize() {
  return clampedText(m_year, 1, 9999) + clampedText(m_month, 1, 12) + clampedText(m_day, 1, 31) +
         clampedText(m_hour, 0, 23) + clampedText(m_minute, 0, 59) + clampedText(m_second, 0, 59) +
         (m_isUtc ? '1' : '0');
}

bool ClsDtObj::parse(std::string_view text) {
  m_isUtc = false;
  for (std::atomic<int>* field : {&m_year, &m_month, &m_day, &m_hour, &m_minute, &m_second}) {
    const std::optional<int> number = takeNumber(text);
    if (!number) return false;
    *field = *number;
  }

  const std::optional<int> utcFlag = takeNumber(text);
  m_isUtc = utcFlag.value_or(0) != 0;
  return utcFlag.has_value();
}

}  // namespace quorvan
