#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/data_buffer.h"
#include "docmodel/xml/xml_writer.h"

namespace quorvan {

// The element in the encoding that its document declares (UTF-8 for none or an unknown one), after a
// byte-order mark if the document asks for one. See createXmlForCharset for characters that the encoding
// lacks.
std::optional<DataBuffer> createEncodedXml(const TreeNode& node, const XmlWriteOptions& options,
                                           LogBase& log);

// The encoding that the XML declaration at the start of `text` names, if it names one.
std::optional<std::string_view> declaredXmlEncoding(std::string_view text);

// The text of a document given as bytes, in UTF-8: converted from the charset that its byte-order mark, its
// zero bytes or its XML declaration give away, the mark removed. Fails for what `convertXmlToUtf8` refuses
// and for a second mark.
std::optional<std::string> readXmlBytes(ByteView bytes, LogBase& log);

}  // namespace quorvan
