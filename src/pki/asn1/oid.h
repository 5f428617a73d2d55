#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"

namespace quorvan {

// Object identifiers travel through the library as dotted text; this converts them to and from the content
// octets of their items. Arcs of any size are kept whole, and no two contents give the same text.
class Oid {
public:
  // White space round the text and round each arc is ignored.
  static std::optional<DataBuffer> fromDottedString(std::string_view dotted);
  static std::optional<std::string> toDottedString(ByteView content);

  // The same for a RELATIVE-OID, whose first two arcs do not share their octets.
  static std::optional<DataBuffer> relativeFromDottedString(std::string_view dotted);
  static std::optional<std::string> relativeToDottedString(ByteView content);
};

}  // namespace quorvan
