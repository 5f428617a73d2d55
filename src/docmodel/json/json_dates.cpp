// The members of ClsJsonObject and ClsJsonArray that read a value as a date.

#include "basics/cls_date_time.h"
#include "basics/cls_dt_obj.h"
#include "docmodel/json/cls_json_array.h"
#include "docmodel/json/cls_json_object.h"
#include "files/time/date_parser.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

bool storeDate(const std::optional<std::string>& text, ClsDateTime& dateTime) {
  const auto time = text ? _qvDateParser::parseAnyDate(*text, true) : std::nullopt;
  if (time) dateTime.setFromSysTime(*time);
  return time.has_value();
}

bool storeDate(const std::optional<std::string>& text, bool local, ClsDtObj& dt) {
  const auto time = text ? _qvDateParser::parseAnyDate(*text, local) : std::nullopt;
  if (time) dt.setFromSysTime(time->converted(local));
  return time.has_value();
}

}  // namespace

bool ClsJsonArray::DateAt(int index, ClsDateTime& dateTime) {
  LightFrame call{*this, "DateAt"};
  return storeDate(textAt(index), dateTime);
}

bool ClsJsonArray::DtAt(int index, bool local, ClsDtObj& dt) {
  LightFrame call{*this, "DtAt"};
  return storeDate(textAt(index), local, dt);
}

bool ClsJsonObject::DateOf(std::string_view path, ClsDateTime& dateTime) {
  LightFrame call{*this, "DateOf"};
  const auto text = sbOfPathUtf8(prefixed(path), call.log());
  if (!text) return call.log().fail("Invalid path.");
  return storeDate(text, dateTime);
}

bool ClsJsonObject::DtOf(std::string_view path, bool local, ClsDtObj& dt) {
  LightFrame call{*this, "DtOf"};
  return storeDate(sbOfPathUtf8(prefixed(path), call.log()), local, dt);
}

}  // namespace quorvan
