#pragma once

#include <map>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"

// What JWS, JWE and JWT share.
namespace quorvan::jose {

// Signatures and recipients are numbered from 0 to this.
constexpr uint32_t maxIndex = 1000;

[[nodiscard]] bool checkIndex(uint32_t index, LogBase& log);

// What the caller has given for each signature or recipient. There may be gaps.
template <class T>
class Slots {
public:
  [[nodiscard]] bool set(uint32_t index, std::optional<T> value, LogBase& log) {
    if (!checkIndex(index, log) || !value) return false;
    m_values.insert_or_assign(index, std::move(*value));
    return true;
  }

  const T* at(uint32_t index) const {
    const auto found = m_values.find(index);
    return found == m_values.end() ? nullptr : &found->second;
  }

  T& getOrCreate(uint32_t index) { return m_values[index]; }

  // The highest occupied index plus one.
  uint32_t length() const { return m_values.empty() ? 0 : m_values.rbegin()->first + 1; }

private:
  std::map<uint32_t, T> m_values;
};

std::string encodeBase64Url(ByteView bytes);

// Unlike the general decoder, this refuses foreign characters, so that a token has one spelling.
std::optional<DataBuffer> decodeBase64Url(std::string_view text, LogBase& log);

DataBuffer secretCopy(ByteView bytes);
std::optional<DataBuffer> decodeSecret(std::string_view text, std::string_view encoding, LogBase& log);
std::optional<DataBuffer> textInCharset(const XString& text, std::string_view charset, bool withBom,
                                        LogBase& log);
// Nothing, with a log line naming the charset, unless the bytes are all text in it.
std::optional<XString> textFromCharset(ByteView bytes, std::string_view charset, LogBase& log);

// Writes a JSON object without white space, in the order of the calls.
class ObjectWriter {
public:
  void json(std::string_view name, std::string_view json);

  // For Base64url, which needs no escapes.
  void encoded(std::string_view name, std::string_view text);

  std::string finish() { return std::move(m_text += '}'); }

private:
  void begin(std::string_view name);

  std::string m_text = "{";
};

}  // namespace quorvan::jose
