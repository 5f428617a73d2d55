// The members of LogBase and ClsBase that carry the structured result of a call.

#include "docmodel/json/cls_json_object.h"

namespace quorvan {

ClsJsonObject& LogBase::getLastJsonData() {
  if (!m_lastJsonData) m_lastJsonData = makeRef<ClsJsonObject>();
  return *m_lastJsonData;
}

Ref<ClsJsonObject> LogBase::getLastJsonDataCopy() {
  return getLastJsonData().clone(*this);
}

void LogBase::setLastJsonString(std::string_view path, std::string_view value) {
  getLastJsonData().updateString(path, value);
}

void LogBase::setLastJsonInt(std::string_view path, int value) {
  getLastJsonData().updateInt(path, value);
}

void LogBase::setLastJsonBool(std::string_view path, bool value) {
  getLastJsonData().updateBool(path, value);
}

Ref<ClsJsonObject> ClsBase::LastJsonData() {
  CritSecExitor lock{*this};
  LogSuppressor quiet{m_log};
  return m_log.getLastJsonDataCopy();
}

}  // namespace quorvan
