#pragma once

#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "text/codecs/encoding.h"

namespace quorvan {

class LogBase;

// A binary-to-text encoding chosen by name. It is the base of the classes with an `EncodingMode` property,
// and a temporary wherever a method has an encoding argument: `_clsEncode{encoding}.encode(bytes)`.
class _clsEncode {
public:
  // Base64, which is also what an unknown name gives.
  _clsEncode() = default;
  explicit _clsEncode(std::string_view name) { setEncodingMode(name); }
  explicit _clsEncode(Encoding encoding) : m_encoding{encoding} {}

  // An unknown name changes nothing.
  void setEncodingMode(std::string_view name) { m_encoding = encodingNameToCode(name).value_or(m_encoding); }
  std::string_view getEncodingModeStr() const { return encodingCodeToName(m_encoding); }
  void setEncodingCode(Encoding encoding) { m_encoding = encoding; }
  Encoding getEncodingCode() const { return m_encoding; }
  void logEncodingMode(LogBase& log) const;

  // What "uu" writes in its "begin" line, and what it last read there.
  const std::string& getUuMode() const { return m_uuMode; }
  void setUuMode(std::string_view mode) { m_uuMode = mode; }
  const std::string& getUuFilename() const { return m_uuFilename; }
  void setUuFilename(std::string_view name) { m_uuFilename = name; }

  // The name that "q" and "b" write in their words.
  void setCharset(std::string_view charset) { m_wordCharset = charset; }

  std::string encode(ByteView bytes) const;

  // Appends to `out`, or logs why not and leaves it as it was.
  [[nodiscard]] bool decode(std::string_view text, DataBuffer& out, LogBase& log);
  std::optional<DataBuffer> decode(std::string_view text, LogBase& log);

  // The same for text, by way of its bytes in a charset.
  // Nothing when the charset is unknown or lacks a character of the text.
  std::optional<std::string> encodeString(std::string_view text, std::string_view charset) const;
  std::optional<std::string> decodeString(std::string_view encoded, std::string_view charset, LogBase& log);

private:
  bool decodeUu(std::string_view text, DataBuffer& out, LogBase& log);

  Encoding m_encoding = Encoding::Base64;
  std::string m_uuMode = "644";
  std::string m_uuFilename = "file.dat";
  std::string m_wordCharset = "utf-8";
};

}  // namespace quorvan
