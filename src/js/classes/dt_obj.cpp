/*
 * Registers ClsDtObj as the script class DtObj in one builder chain, where a doc call describes
 * the entry or class named right before it.
 */
#include "basics/cls_dt_obj.h"
#include "js/frame/module.h"

namespace quorvan::js {

// Values go in unchecked, so it matters which reader comes first. With Year 2024 and Month 13, a
// QvDateTime that reads the fields arrives at January 2025; once Serialize has run, Month stays
// clamped to 12, and the same read gives December 2024.
void defineDtObj(Module& module) {
  using C = ClsDtObj;
  // StructTmYear and StructTmMonth count from other bases than Year and Month: 2024 reads as 124,
  // and January as 0 instead of 1. DeSerialize is bound through none, so its caller gets no result
  // to test: the text "2024 1 5" stores the year, month and day, sets Utc to false and reports
  // nothing. A change to the order of the numbers has to be made in Serialize and DeSerialize
  // together.
  module.plainClass<C>("DtObj")
      .doc(
          "A date and time as plain fields, 1900-01-01 00:00:00 local time when created. No setter checks "
          "its value; a `QvDateTime` that reads the fields carries those out of range into their neighbours.")
      .logProperties()
      .topic("Fields")
      .property("Year", &C::get_Year, &C::put_Year)
      .doc("The year, such as 2024.")
      .property("Month", &C::get_Month, &C::put_Month)
      .doc("The month, 1 to 12.")
      .property("Day", &C::get_Day, &C::put_Day)
      .doc("The day of the month, 1 to 31.")
      .property("Hour", &C::get_Hour, &C::put_Hour)
      .doc("The hour, 0 to 23.")
      .property("Minute", &C::get_Minute, &C::put_Minute)
      .doc("The minute, 0 to 59.")
      .property("Second", &C::get_Second, &C::put_Second)
      .doc("The second, 0 to 59.")
      .property("Utc", &C::get_Utc, &C::put_Utc)
      .doc("Whether the fields are GMT rather than local time; false by default.")
      .property("StructTmYear", &C::get_StructTmYear, &C::put_StructTmYear)
      .doc("The year as `struct tm` counts it, from 1900.")
      .property("StructTmMonth", &C::get_StructTmMonth, &C::put_StructTmMonth)
      .doc("The month as `struct tm` counts it, 0 to 11.")
      .topic("As text")
      .text("Serialize", &C::Serialize)
      .doc(
          "The fields and `Utc` as seven numbers, such as \"2024 1 5 10 30 0 1\". It first clamps each field "
          "into its range, for good.")
      .none("DeSerialize", &C::DeSerialize, {"text"})
      .doc(
          "Sets the fields from a text that `Serialize` wrote. Of a text cut short, the numbers that are "
          "there are stored, and `Utc` becomes false.");
}

}  // namespace quorvan::js
