#pragma once

#include "files/time/sys_time.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsDtObj;

// The script's `QvDateTime`: one instant, the current time at first. No getter changes it.
//
// In a getter, `local` chooses local time over GMT. In a setter that takes a number, it says that the number
// counts local time.
class ClsDateTime final : public ClsBase {
public:
  ClsDateTime() = default;
  explicit ClsDateTime(const QuorvanSysTime& time) : m_time{time} {}

  QuorvanSysTime getSysTime() const;
  void setFromSysTime(const QuorvanSysTime& time);

  int get_IsDst() const { return getSysTime().getIsDst(); }
  int get_UtcOffset() const { return getSysTime().getTimezoneOffsetSecs(); }

  bool AddDays(int count);
  bool AddSeconds(int count);

  // 0 for a difference that 32 bits cannot hold.
  int DiffSeconds(const ClsDateTime& other) const;

  // The units are "minutes", "hours" or "days"; anything else counts seconds.
  bool ExpiresWithin(int count, const XString& units) const;
  bool OlderThan(int count, const XString& units) const;

  UnixTime GetAsDateTime(bool local) const;
  int64_t GetAsDateTimeTicks(bool local) const;
  uint32_t GetAsDosDate(bool local) const;
  XString GetAsIso8601(const XString& format, bool local) const;
  double GetAsOleDate(bool local) const;
  XString GetAsRfc822(bool local) const;
  XString GetAsTimestamp(bool local) const;
  uint32_t GetAsUnixTime(bool local) const;
  int64_t GetAsUnixTime64(bool local) const;
  XString GetAsUnixTimeStr(bool local) const;
  Ref<ClsDtObj> GetDtObj(bool local) const;

  XString Serialize() const;
  void DeSerialize(const XString& text);

  // One that fails changes nothing, except that `SetFromRfc822` leaves the current time and
  // `SetFromTimestamp` no time: every field 0.
  bool SetFromCurrentSystemTime();
  bool SetFromDateTime(bool local, std::optional<UnixTime> date);
  bool SetFromDateTimeTicks(bool local, int64_t ticks);
  bool SetFromDosDate(bool local, int dateAndTime);
  bool SetFromDtObj(const ClsDtObj& fields);
  bool SetFromNtpTime(int seconds);
  bool SetFromOleDate(bool local, double days);
  bool SetFromRfc822(const XString& text);
  bool SetFromTimestamp(const XString& text);
  bool SetFromUnixTime(bool local, int seconds);
  bool SetFromUnixTime64(bool local, int64_t seconds);
  // Clears the time, every field 0, as a timestamp that cannot be read leaves it.
  void clearTime();

private:
  bool store(const std::optional<QuorvanSysTime>& time);

  QuorvanSysTime m_time = QuorvanSysTime::getCurrentGmt();
};

}  // namespace quorvan
