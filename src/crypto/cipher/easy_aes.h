#pragma once

#include <optional>
#include <string>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

// The library's own key from a pass phrase. It is weak, and kept because stored data depends on it.
struct PassPhrase {
  // 32 bytes: the MD5 of the pass phrase, then the MD5 of its Base64 text.
  static DataBuffer deriveKey(ByteView passPhrase);
};

// AES-256 in CBC mode with a zero IV and PKCS #7 padding. Empty input gives empty output.
struct EasyAes {
  static std::optional<DataBuffer> encryptData(ByteView key, ByteView plain, LogBase& log);
  static std::optional<DataBuffer> decryptData(ByteView key, ByteView encrypted, LogBase& log);

  // The same under the key of a pass phrase, with the ciphertext as Base64.
  static std::optional<std::string> encryptStringToBase64(std::string_view passPhrase, std::string_view text,
                                                          LogBase& log);
  static std::optional<DataBuffer> decryptStringFromBase64(std::string_view passPhrase,
                                                           std::string_view base64, LogBase& log);
};

}  // namespace quorvan
