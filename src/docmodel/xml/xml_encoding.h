#pragma once

#include "core/data_buffer.h"
#include "docmodel/xml/xml_writer.h"

namespace quorvan {

// The element in the encoding that its document declares (UTF-8 for none or an unknown one), after a
// byte-order mark if the document asks for one. See createXmlForCharset for characters that the encoding
// lacks.
std::optional<DataBuffer> createEncodedXml(const TreeNode& node, const XmlWriteOptions& options,
                                           LogBase& log);

}  // namespace quorvan
