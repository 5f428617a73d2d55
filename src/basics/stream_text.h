#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "core/xstring.h"
#include "text/convert/stream_converter.h"

namespace quorvan {

class LogBase;

// A stream's `StringCharset`, and the decoding of bytes that arrive cut at any place.
class StreamText {
public:
  void setCharset(std::string_view name);
  XString charset() const;
  int codePage() const;

  // Whether the text is the bytes as they come, which `decode` then only checks for whole characters.
  bool isUtf8() const;

  // Takes from the front of `bytes` all that it can use. What it leaves is the start of a character, and is
  // to come again with the next bytes; with `isLast` it leaves nothing. Nothing, with a log line naming the
  // charset and `bytes` as they were, when they are not text in the charset.
  std::optional<XString> decode(DataBuffer& bytes, bool isLast, LogBase& log);

  // For a new text.
  void restart();

private:
  mutable std::mutex m_mutex;
  std::string m_charset = "utf-8";
  // Written under the lock; read without it by the questions that a read asks on every call.
  std::atomic<int> m_codePage = codepage::kUtf8;
  std::optional<StreamConverter> m_converter;
};

}  // namespace quorvan
