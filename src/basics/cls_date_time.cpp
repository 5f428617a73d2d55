#include "basics/cls_date_time.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "basics/cls_dt_obj.h"
#include "core/ascii.h"
#include "core/utf8.h"
#include "files/time/calendar.h"
#include "files/time/date_parser.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr uint32_t secondsFrom1900To1970 = 2'208'988'800;

int64_t spanInSeconds(int count, std::string_view units) {
  struct Unit {
    std::string_view name;
    int64_t seconds;
  };
  static constexpr Unit known[] = {{"minute", calendar::secondsPerMinute},
                                   {"hour", calendar::secondsPerHour},
                                   {"day", calendar::secondsPerDay}};

  std::string name = toLowerAscii(trimmed(units));
  if (name.ends_with('s')) name.pop_back();

  const Unit* unit = std::ranges::find(known, name, &Unit::name);
  return count * (unit == std::end(known) ? 1 : unit->seconds);
}

std::optional<QuorvanSysTime> parseTimestamp(std::string_view text) {
  constexpr size_t utcTimeLength = 13;
  constexpr int firstYearOf1900s = 71;
  // A leading byte-order mark, with which no timestamp begins, is passed over.
  text = withoutUtf8Bom(text);

  if (trimmed(text).size() == utcTimeLength && !containsAnyOf(text, "-:T")) {
    return _qvDateParser::parseUtcTimeDigits(trimmed(text), false, firstYearOf1900s);
  }
  return _qvDateParser::parseIso8601(text);
}

}  // namespace

QuorvanSysTime ClsDateTime::getSysTime() const {
  const CritSecExitor lock{*this};
  return m_time;
}

void ClsDateTime::setFromSysTime(const QuorvanSysTime& time) {
  const CritSecExitor lock{*this};
  m_time = time;
}

bool ClsDateTime::store(const std::optional<QuorvanSysTime>& time) {
  if (time) setFromSysTime(*time);
  return time.has_value();
}

bool ClsDateTime::AddDays(int count) {
  const CritSecExitor lock{*this};
  return m_time.addDays(count);
}

bool ClsDateTime::AddSeconds(int count) {
  const CritSecExitor lock{*this};
  return m_time.addSeconds(count);
}

int ClsDateTime::DiffSeconds(const ClsDateTime& other) const {
  const int64_t difference = GetAsUnixTime64(false) - other.GetAsUnixTime64(false);
  return std::abs(difference) > INT32_MAX ? 0 : static_cast<int>(difference);
}

bool ClsDateTime::ExpiresWithin(int count, const XString& units) const {
  return QuorvanFileTime::getCurrentGmt().unixTime + spanInSeconds(count, units) >= GetAsUnixTime64(false);
}

bool ClsDateTime::OlderThan(int count, const XString& units) const {
  return QuorvanFileTime::getCurrentGmt().unixTime - spanInSeconds(count, units) > GetAsUnixTime64(false);
}

UnixTime ClsDateTime::GetAsDateTime(bool) const {
  return UnixTime{std::chrono::seconds{GetAsUnixTime64(false)}};
}

int64_t ClsDateTime::GetAsDateTimeTicks(bool local) const {
  return QuorvanFileTime{GetAsUnixTime64(local)}.toDotNetTicks();
}

uint32_t ClsDateTime::GetAsDosDate(bool local) const {
  const DosDateTime words = getSysTime().converted(local).toDosDateTime();
  return uint32_t{words.date} << 16 | words.time;
}

XString ClsDateTime::GetAsIso8601(const XString& format, bool local) const {
  return _qvDateParser::generateFromPattern(format, getSysTime().converted(local));
}

double ClsDateTime::GetAsOleDate(bool local) const {
  return getSysTime().toOleDate(local);
}

XString ClsDateTime::GetAsRfc822(bool local) const {
  return getSysTime().converted(local).getRfc822String();
}

XString ClsDateTime::GetAsTimestamp(bool local) const {
  return _qvDateParser::generateDateIso8601(getSysTime(), local);
}

uint32_t ClsDateTime::GetAsUnixTime(bool local) const {
  return static_cast<uint32_t>(GetAsUnixTime64(local));
}

int64_t ClsDateTime::GetAsUnixTime64(bool local) const {
  const int64_t instant = getSysTime().toUnixTime64();
  return local ? QuorvanFileTime::gmtToLocalTime(instant) : instant;
}

XString ClsDateTime::GetAsUnixTimeStr(bool local) const {
  return std::to_string(GetAsUnixTime64(local));
}

Ref<ClsDtObj> ClsDateTime::GetDtObj(bool local) const {
  Ref<ClsDtObj> fields = makeRef<ClsDtObj>();
  fields->setFromSysTime(getSysTime().converted(local));
  return fields;
}

XString ClsDateTime::Serialize() const {
  return GetDtObj(false)->Serialize();
}

void ClsDateTime::DeSerialize(const XString& text) {
  ClsDtObj fields;
  if (fields.parse(text)) SetFromDtObj(fields);
}

bool ClsDateTime::SetFromCurrentSystemTime() {
  return store(QuorvanSysTime::getCurrentGmt());
}

// A Date is an instant, so local time or GMT makes no difference.
bool ClsDateTime::SetFromDateTime(bool, std::optional<UnixTime> date) {
  return date && SetFromUnixTime64(false, date->time_since_epoch().count());
}

bool ClsDateTime::SetFromDateTimeTicks(bool local, int64_t ticks) {
  return SetFromUnixTime64(local, QuorvanFileTime::fromDotNetTicks(ticks).unixTime);
}

bool ClsDateTime::SetFromDosDate(bool local, int dateAndTime) {
  QuorvanSysTime time = QuorvanSysTime::fromDosDateTime(
      {static_cast<uint16_t>(dateAndTime >> 16), static_cast<uint16_t>(dateAndTime)});
  if (time.detail.fromUnknownTimezone) time.isLocal = local;
  return store(time);
}

// Fields out of range carry into their neighbours.
bool ClsDateTime::SetFromDtObj(const ClsDtObj& fields) {
  QuorvanSysTime reading = fields.getSysTime();
  const bool local = std::exchange(reading.isLocal, false);
  return SetFromUnixTime64(local, reading.toUnixTime64());
}

// The 32 bits wrap in 2036: what would lie before 1970 lies after that.
bool ClsDateTime::SetFromNtpTime(int seconds) {
  return SetFromUnixTime64(false, static_cast<uint32_t>(seconds) - secondsFrom1900To1970);
}

bool ClsDateTime::SetFromOleDate(bool local, double days) {
  return store(QuorvanSysTime::fromOleDate(days, local));
}

bool ClsDateTime::SetFromRfc822(const XString& text) {
  MethodFrame call{*this, "SetFromRfc822"};
  m_time = {};
  return m_time.setFromRfc822(text, call.log());
}

void ClsDateTime::clearTime() {
  const CritSecExitor lock{*this};
  m_time = {};
}

// The time held before is cleared first, so a text that is no timestamp leaves none.
bool ClsDateTime::SetFromTimestamp(const XString& text) {
  const LightFrame call{*this, "SetFromTimestamp"};
  clearTime();
  return store(parseTimestamp(text));
}

bool ClsDateTime::SetFromUnixTime(bool local, int seconds) {
  return SetFromUnixTime64(local, static_cast<uint32_t>(seconds));
}

bool ClsDateTime::SetFromUnixTime64(bool local, int64_t seconds) {
  return calendar::isInRange(seconds) && store(QuorvanSysTime::fromUnixTime(seconds, local));
}

}  // namespace quorvan
