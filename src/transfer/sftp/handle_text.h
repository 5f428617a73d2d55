#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "text/convert/stream_converter.h"
#include "text/strings/received_text.h"

namespace quorvan {

// The text read at one handle's position in one charset, take after take, as one text: a character that the
// end of a take cuts comes with the next take, and the byte order and shift state hold from the first take
// on. What a take decodes to is what the whole would, split anywhere.
class HandleText {
public:
  HandleText(std::string_view charset, int codePage, ReceivedTextOrder& order, uint64_t position);
  HandleText(HandleText&&) = delete;
  ~HandleText();

  // Whether the next take, in `charset` at `position`, goes on from the last.
  bool continues(std::string_view charset, uint64_t position) const {
    return charset == m_charset && position == m_position;
  }

  struct Take {
    std::optional<std::string> text;  // none when the take fails
    size_t used = 0;                  // bytes of the take read; the rest are to be read again
    std::string_view reason;          // why it failed
  };

  // The next bytes at the position; `atEnd` when the file ends after them. Bytes that start an invalid
  // sequence are not used: the text before them is given, and a take that begins with them fails, having
  // used the first of them, so that every run of takes reaches the end. A file that ends inside a character
  // gives the text before it, and the next take fails.
  Take take(ByteView bytes, bool atEnd);

  uint64_t position() const { return m_position; }
  // Whether the file ended inside a character, which the next take reports.
  bool endsCut() const { return m_cutAtEnd; }

private:
  void restart();
  void keepOrder();

  std::string m_charset;
  int m_codePage;
  ReceivedTextOrder& m_order;
  uint64_t m_position;
  // Both have read the same bytes; the second one finds, after a take with an invalid sequence, the text
  // before it.
  std::unique_ptr<StreamConverter> m_converter;
  std::unique_ptr<StreamConverter> m_shadow;
  size_t m_fed = 0;
  bool m_cutAtEnd = false;
  bool m_began = false;
  bool m_markOpen;
  std::string m_markHead;
};

}  // namespace quorvan
