// The stages that the content of an element can pass through on its way to Base64.

#pragma once

#include <optional>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

// AES-128 in CBC mode, with a zero IV and the MD5 of the password for a key. That is weak, and kept because
// stored documents depend on it. A wrong password shows only as malformed padding. Defined in crypto/cipher/.
std::optional<DataBuffer> encryptXmlContent(ByteView plain, std::string_view password, LogBase& log);
std::optional<DataBuffer> decryptXmlContent(ByteView encrypted, std::string_view password, LogBase& log);

// Raw deflate. Defined in compress/.
std::optional<DataBuffer> deflateXmlContent(ByteView bytes, LogBase& log);
std::optional<DataBuffer> inflateXmlContent(ByteView deflated, LogBase& log);

}  // namespace quorvan
