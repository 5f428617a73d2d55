#include "basics/cls_dt_obj.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineDtObj(Module& module) {
  using C = ClsDtObj;
  module.plainClass<C>("DtObj")
      .logProperties()
      .property("Day", &C::get_Day, &C::put_Day)
      .property("Hour", &C::get_Hour, &C::put_Hour)
      .property("Minute", &C::get_Minute, &C::put_Minute)
      .property("Month", &C::get_Month, &C::put_Month)
      .property("Second", &C::get_Second, &C::put_Second)
      .property("StructTmMonth", &C::get_StructTmMonth, &C::put_StructTmMonth)
      .property("StructTmYear", &C::get_StructTmYear, &C::put_StructTmYear)
      .property("Utc", &C::get_Utc, &C::put_Utc)
      .property("Year", &C::get_Year, &C::put_Year)
      .none("DeSerialize", &C::DeSerialize, {"text"})
      .text("Serialize", &C::Serialize);
}

}  // namespace quorvan::js
