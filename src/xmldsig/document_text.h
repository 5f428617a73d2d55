#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "docmodel/xml/xml_encoding.h"

namespace quorvan {

class LogBase;

// The text of a signed document given as bytes, as `readXmlBytes` reads it; a document declared in UTF-7 is
// refused too, since a '+' there begins other characters for this reader and none for one that takes the
// bytes as ASCII, so what is verified would not be what another reader uses.
[[nodiscard]] std::optional<std::string> readSignedXmlBytes(ByteView bytes, LogBase& log);

// A document given as a string, which passes over one leading U+FEFF as `readSignedXmlBytes` passes over
// the byte-order mark of the bytes.
[[nodiscard]] std::string_view xmlStringDocument(std::string_view text);

// For a document given as a string, after `xmlStringDocument`: fails for what `readSignedXmlBytes` of its
// UTF-8 bytes would fail, or read as a document that is not well-formed. A mark at its start is a second one.
[[nodiscard]] bool checkXmlStringAsBytes(std::string_view text, LogBase& log);

}  // namespace quorvan
