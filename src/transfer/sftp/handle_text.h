#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/data_buffer.h"
#include "text/convert/stream_converter.h"
#include "text/strings/received_text.h"

namespace quorvan {

// The text read at one handle's position in one charset, take after take, as one text: a character that the
// end of a take cuts comes with the next take, and the byte order and shift state hold from the first take
// on. One converter reads every byte once, so that valid text, joined, does not depend on where the file was
// split; a take that holds bytes that are not text fails with them.
class HandleText {
public:
  HandleText(std::string_view charset, int codePage, ReceivedTextOrder& order, uint64_t position);
  HandleText(HandleText&&) = delete;
  ~HandleText();

  // Whether a read in `charset` (by any of its names) at `position` goes on with this text.
  bool continues(std::string_view charset, int codePage, uint64_t position) const;

  struct Take {
    std::optional<std::string> text;  // none when the take fails
    size_t used = 0;                  // bytes of the file that the take read
    bool ended = false;               // the file ended, and all of it was given or failed
    std::string_view reason;          // why it failed
  };

  // Reads at most `numBytes` bytes: first those read ahead, then `bytes`, which follow them in the file;
  // `atEnd` when the file ends after `bytes`. What is not used is held, read ahead, for the next take.
  //
  // A take whose bytes, with those of a character begun before it, are not all text in the charset fails
  // whole, and so does the take that reaches the end inside a character. The next take starts at the byte
  // after it, in the byte order already taken and the converter's first state.
  Take take(ByteView bytes, bool atEnd, size_t numBytes);

  // The bytes read ahead at the position.
  size_t ahead() const { return m_ahead.size() - m_aheadAt; }
  // Whether the file ends after the bytes read ahead.
  bool aheadEnds() const { return m_aheadEnds; }
  uint64_t position() const { return m_position; }
  // The position of the first byte that no take has given as text or reported as invalid: a read of
  // another kind, or in another charset, starts there.
  uint64_t given() const { return m_given; }

private:
  void keepOrder();
  void restart();
  // Feeds one byte, or at the end nothing, and notes what came of it.
  bool feed(ByteView piece, bool last, std::string& out);

  std::string m_charset;
  int m_codePage;
  bool m_orderOpen;
  ReceivedTextOrder& m_order;
  uint64_t m_position;
  uint64_t m_given;
  std::unique_ptr<StreamConverter> m_converter;
  DataBuffer m_converted;
  size_t m_fed = 0;
  size_t m_invalid = 0;
  bool m_began = false;
  bool m_markOpen;
  std::string m_markHead;

  std::string m_ahead;
  size_t m_aheadAt = 0;
  bool m_aheadEnds = false;
};

}  // namespace quorvan
