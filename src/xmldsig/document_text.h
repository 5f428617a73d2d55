#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "docmodel/xml/xml_encoding.h"

namespace quorvan {

class LogBase;

// For a document given as a string: fails for what `readXmlBytes` of its UTF-8 bytes would fail, or
// read as a document that is not well-formed. The string has lost one byte-order mark on its way in, so a
// mark at its start is a second one.
[[nodiscard]] bool checkXmlStringAsBytes(std::string_view text, LogBase& log);

}  // namespace quorvan
