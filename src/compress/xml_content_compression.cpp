// The compressed content of XML elements.

#include "compress/deflate/deflate.h"
#include "docmodel/xml/xml_content_filters.h"

namespace quorvan {

// The framing must match that of inflateXmlContent, or the content cannot be read back.
std::optional<DataBuffer> deflateXmlContent(ByteView bytes, LogBase&) {
  return deflateBytes(bytes, Framing::Raw);
}

std::optional<DataBuffer> inflateXmlContent(ByteView deflated, LogBase& log) {
  // 1 GiB, handed on as the size limit.
  constexpr size_t maxContentSize = size_t{1} << 30;
  return inflateBytes(deflated, Framing::Raw, maxContentSize, log);
}

}  // namespace quorvan
