/*
 * Publishes ClsDateTime, a single moment in whole seconds, as the script class QvDateTime.
 * defineQvDateTime describes it to the module in one chain: setters that turn an outside form into
 * the stored instant, getters that turn it back, and methods that move or compare it. The instant
 * is what the calls share, so a value set from one form can be read in another, such as a DOS
 * stamp in and ISO 8601 out. The argument `local` belongs to the single call and picks the zone in
 * which a number or text is read or written.
 */
#include "basics/cls_date_time.h"
#include "basics/cls_dt_obj.h"
#include "js/frame/module.h"

namespace quorvan::js {

// For Unix seconds `local` shifts the number, not the moment: one hour east of Greenwich,
// 1970-01-01T00:00:00Z reads as 0 with false and 3600 with true. A number taken with true must be
// given back with true, or the instant moves by the offset. failureReleases names the method that
// goes with a failure: SetFromRfc822 falls back to the current time and SetFromTimestamp to a
// cleared one, whereas SetFromDateTime and SetFromOleDate name none and keep the old time. The
// named method and the doc text have to agree.
void defineQvDateTime(Module& module) {
  using C = ClsDateTime;
  // As a DOS stamp, 2024-01-05 10:30:00 has the date half (44 << 9) | (1 << 5) | 5 = 0x5825, with
  // 44 years since 1980, and the time half (10 << 11) | (30 << 5) = 0x53C0; seconds go in steps of
  // two, so 31 becomes 32. In OLE days 1970-01-01 is 25569, and in NTP seconds 2208988800.
  // Unsigned 32-bit Unix seconds end at 4294967295, signed ones at 2147483647. DiffSeconds gives 0
  // for a gap beyond about 68 years, so 0 alone does not prove two times equal. Ninety seconds
  // after the instant, OlderThan is true for 1 minute and false for 2.
  module.plainClass<C>("QvDateTime")
      .doc(
          "One instant, in whole seconds, the current time when created. Each getter reads it in local time "
          "(the process's `TZ`) or in GMT, as `local` says; no getter changes it. A setter that fails "
          "changes nothing.")
      .logProperties()
      .loadTaskResult()
      .topic("Setting")
      .test("SetFromCurrentSystemTime", &C::SetFromCurrentSystemTime)
      .doc("Sets the current time; true.")
      .test("SetFromUnixTime", &C::SetFromUnixTime, {"local", "seconds"})
      .doc(
          "Sets the time from Unix seconds read as unsigned 32 bits, which reach 2106; with `local`, they "
          "count the local wall clock.")
      .test("SetFromUnixTime64", &C::SetFromUnixTime64, {"local", "seconds"})
      .doc(
          "Sets the time from Unix seconds; with `local`, they count the local wall clock. False beyond the "
          "range of a JavaScript Date.")
      .status("SetFromDateTime", &C::SetFromDateTime, {"local", "date"})
      .doc(
          "Sets the time from a JavaScript Date, whole seconds, whatever `local` says; false for an invalid "
          "Date, and then the time is the one it was.")
      .test("SetFromDateTimeTicks", &C::SetFromDateTimeTicks, {"local", "ticks"})
      .doc(
          "Sets the time from .NET ticks, units of 100 ns since the year 1; with `local`, they count local "
          "time.")
      .test("SetFromDosDate", &C::SetFromDosDate, {"local", "dateAndTime"})
      .doc(
          "Sets the time from an MS-DOS stamp, the date in the high 16 bits and the time in the low; with "
          "`local` it is local time. A stamp that names no day gives the current time.")
      .test("SetFromOleDate", &C::SetFromOleDate, {"local", "days"})
      .doc(
          "Sets the time from an OLE Automation date, days since 1899-12-30; false outside the years 100 to "
          "9999, and then the time is the one it was.")
      .test("SetFromNtpTime", &C::SetFromNtpTime, {"seconds"})
      .doc("Sets the time from NTP seconds since 1900 in GMT, read as unsigned 32 bits; true.")
      .status("SetFromRfc822", &C::SetFromRfc822, {"text"})
      .failureReleases(&C::SetFromCurrentSystemTime)
      .doc(
          "Sets the time from an RFC 822 date such as \"Fri, 05 Jan 2024 10:30:00 GMT\"; weekday, seconds "
          "and zone may be missing, and an unknown zone is GMT. On failure the time becomes the current one.")
      .status("SetFromTimestamp", &C::SetFromTimestamp, {"text"})
      .failureReleases(&C::clearTime)
      .doc(
          "Sets the time from ISO 8601 with seconds, such as \"2024-01-05T11:30:00+01:00\", or from the 13 "
          "characters \"YYMMDDhhmmssZ\", where years below 71 lie after 2000; false when it is neither, with "
          "the time cleared: every field 0.")
      .status("SetFromDtObj", &C::SetFromDtObj, {"fields"})
      .doc(
          "Sets the time from the fields of `fields`, in local time unless its `Utc` is on; fields out of "
          "range carry into their neighbours. False when the result lies beyond the range of a JavaScript "
          "Date.")
      .none("DeSerialize", &C::DeSerialize, {"text"})
      .doc("Sets the time from a text that `Serialize` wrote; a text that is not one changes nothing.")
      .topic("Reading")
      .property("IsDst", &C::get_IsDst)
      .doc("1 when daylight saving time applies to this instant in the local zone, 0 otherwise.")
      .property("UtcOffset", &C::get_UtcOffset)
      .doc("The local zone's offset from GMT at this instant, in seconds east of Greenwich.")
      .count("GetAsUnixTime", &C::GetAsUnixTime, {"local"})
      .doc(
          "Seconds since 1970, in 32 bits, which turn negative in 2038; with `local`, the seconds that read "
          "as GMT show the local wall clock.")
      .count("GetAsUnixTime64", &C::GetAsUnixTime64, {"local"})
      .doc("As `GetAsUnixTime`, in 64 bits.")
      .text("GetAsUnixTimeStr", &C::GetAsUnixTimeStr, {"local"})
      .doc("`GetAsUnixTime64` in decimal.")
      .date("GetAsDateTime", &C::GetAsDateTime, {"local"})
      .doc("The instant as a JavaScript Date, whatever `local` says.")
      .count("GetAsDateTimeTicks", &C::GetAsDateTimeTicks, {"local"})
      .doc("The time in .NET ticks, units of 100 ns since the year 1.")
      .count("GetAsDosDate", &C::GetAsDosDate, {"local"})
      .doc(
          "The time as an MS-DOS stamp, the date in the high 16 bits and the time in the low, kept within "
          "1980 to 2037; an odd second is rounded up.")
      .count("GetAsOleDate", &C::GetAsOleDate, {"local"})
      .doc("The time as an OLE Automation date, days since 1899-12-30 with the time of day as a fraction.")
      .text("GetAsRfc822", &C::GetAsRfc822, {"local"})
      .doc(
          "The time as an RFC 822 date: \"Fri, 05 Jan 2024 10:30:00 GMT\", or with an offset such as "
          "\"+0100\".")
      .text("GetAsTimestamp", &C::GetAsTimestamp, {"local"})
      .doc("The time in ISO 8601: \"2024-01-05T10:30:00Z\", or with an offset such as \"+01:00\".")
      .text("GetAsIso8601", &C::GetAsIso8601, {"format", "local"})
      .doc(
          "`format` with YYYY, MM, DD, hh, mm and ss replaced by the fields, and TZD by \"Z\" or an offset "
          "such as \"+0100\".")
      .object("GetDtObj", &C::GetDtObj, {"local"})
      .doc("The time's fields as a new `DtObj`.")
      .text("Serialize", &C::Serialize)
      .doc("The GMT fields as seven numbers, such as \"2024 1 5 10 30 0 1\", for `DeSerialize`.")
      .topic("Comparing and moving")
      .status("AddSeconds", &C::AddSeconds, {"numSeconds"})
      .doc("Moves the time by `numSeconds`, which may be negative; false, changing nothing, out of range.")
      .status("AddDays", &C::AddDays, {"numDays"})
      .doc(
          "Moves the time by `numDays` days of the local calendar, so that a day may have 23 or 25 hours; "
          "false, changing nothing, out of range.")
      .count("DiffSeconds", &C::DiffSeconds, {"other"})
      .doc("This time minus `other`, in seconds; 0 when the difference does not fit in 32 bits.")
      .test("OlderThan", &C::OlderThan, {"count", "units"})
      .doc(
          "Whether the time lies more than `count` units before now.\n"
          "@param units \"seconds\", \"minutes\", \"hours\" or \"days\", in any case, with or without the "
          "final s; anything else counts seconds")
      .test("ExpiresWithin", &C::ExpiresWithin, {"count", "units"})
      .doc(
          "Whether the time lies no more than `count` units after now, or lies in the past.\n"
          "@param units as for `OlderThan`");
}

}  // namespace quorvan::js
