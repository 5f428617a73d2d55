#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quorvan {

class LogBase;

// The text of a document given as bytes, in UTF-8: converted from the charset that its byte-order mark, its
// zero bytes or its XML declaration give away, the mark removed. Fails for a second mark, an encoding that
// is not known or that XML is not read in (UTF-7), one whose width the bytes do not have, and bytes that the
// declared encoding does not have: a reader that goes by the declaration would read other characters, or
// refuse the document.
std::optional<std::string> readXmlBytes(ByteView bytes, LogBase& log);

// For a document given as a string: fails for what `readXmlBytes` of its UTF-8 bytes would fail, or
// read as a document that is not well-formed. The string has lost one byte-order mark on its way in, so a
// mark at its start is a second one.
[[nodiscard]] bool checkXmlStringAsBytes(std::string_view text, LogBase& log);

}  // namespace quorvan
