// The compressed content of XML elements.

#include "core/log_base.h"
#include "docmodel/xml/xml_content_filters.h"

namespace quorvan {

std::optional<DataBuffer> deflateXmlContent(ByteView, LogBase& log) {
  return log.fail("Deflate is not available.");
}

std::optional<DataBuffer> inflateXmlContent(ByteView, LogBase& log) {
  return log.fail("Deflate is not available.");
}

}  // namespace quorvan
