#include "basics/cls_date_time.h"
#include "basics/cls_dt_obj.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineQvDateTime(Module& module) {
  using C = ClsDateTime;
  module.plainClass<C>("QvDateTime")
      .logProperties()
      .loadTaskResult()
      .property("IsDst", &C::get_IsDst)
      .property("UtcOffset", &C::get_UtcOffset)
      .status("AddDays", &C::AddDays, {"numDays"})
      .status("AddSeconds", &C::AddSeconds, {"numSeconds"})
      .none("DeSerialize", &C::DeSerialize, {"text"})
      .count("DiffSeconds", &C::DiffSeconds, {"other"})
      .test("ExpiresWithin", &C::ExpiresWithin, {"count", "units"})
      .date("GetAsDateTime", &C::GetAsDateTime, {"local"})
      .count("GetAsDateTimeTicks", &C::GetAsDateTimeTicks, {"local"})
      .count("GetAsDosDate", &C::GetAsDosDate, {"local"})
      .text("GetAsIso8601", &C::GetAsIso8601, {"format", "local"})
      .count("GetAsOleDate", &C::GetAsOleDate, {"local"})
      .text("GetAsRfc822", &C::GetAsRfc822, {"local"})
      .text("GetAsTimestamp", &C::GetAsTimestamp, {"local"})
      .count("GetAsUnixTime", &C::GetAsUnixTime, {"local"})
      .count("GetAsUnixTime64", &C::GetAsUnixTime64, {"local"})
      .text("GetAsUnixTimeStr", &C::GetAsUnixTimeStr, {"local"})
      .object("GetDtObj", &C::GetDtObj, {"local"})
      .test("OlderThan", &C::OlderThan, {"count", "units"})
      .text("Serialize", &C::Serialize)
      .test("SetFromCurrentSystemTime", &C::SetFromCurrentSystemTime)
      .test("SetFromDateTime", &C::SetFromDateTime, {"local", "date"})
      .test("SetFromDateTimeTicks", &C::SetFromDateTimeTicks, {"local", "ticks"})
      .test("SetFromDosDate", &C::SetFromDosDate, {"local", "dateAndTime"})
      .status("SetFromDtObj", &C::SetFromDtObj, {"fields"})
      .test("SetFromNtpTime", &C::SetFromNtpTime, {"seconds"})
      .test("SetFromOleDate", &C::SetFromOleDate, {"local", "days"})
      .status("SetFromRfc822", &C::SetFromRfc822, {"text"})
      .status("SetFromTimestamp", &C::SetFromTimestamp, {"text"})
      .test("SetFromUnixTime", &C::SetFromUnixTime, {"local", "seconds"})
      .test("SetFromUnixTime64", &C::SetFromUnixTime64, {"local", "seconds"});
}

}  // namespace quorvan::js
