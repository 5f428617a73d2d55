/*
 * Writes values below a dotted path of the log's JSON data; Base64 goes through `setText`, so
 * empty bytes are left out as well.
 */
#include "pki/cms/json_report.h"

#include "docmodel/json/cls_json_object.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

void JsonReport::setText(std::string_view name, std::string_view value) const {
  if (!value.empty()) m_log.setLastJsonString(pathOf(name), value);
}

void JsonReport::setBase64(std::string_view name, ByteView value) const {
  setText(name, ContentCoding::encodeBase64(value));
}

size_t JsonReport::sizeOfArray(std::string_view name) const {
  // A negative count is raised to 0, since it would become a huge number as a `size_t`.
  return std::max(m_log.getLastJsonData().sizeOfArray(pathOf(name)), 0);
}

std::string JsonReport::indexed(std::string_view array, size_t index) {
  return std::string{array} + '[' + std::to_string(index) + ']';
}

}  // namespace quorvan
