#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/data_buffer.h"
#include "text/convert/code_page.h"
#include "text/convert/error_policy.h"

namespace quorvan {

class CharDecoder;
class Transcoder;

// Converts one text that arrives in pieces. The pieces may be cut anywhere: partial characters, shift state
// and byte order carry over, and the output is that of converting the whole.
class StreamConverter {
public:
  enum class Mode {
    // Input is copied, with its byte-order mark, when either code page is 0 or the two are the same. A copy
    // in a Unicode form is checked: from its first invalid character on it is converted as any other text.
    Plain,

    // The source's mark never reaches the output, not even in a copy. For callers that write their own.
    DropMark,

    // As Plain, for text in a Unicode form rather than bytes that came in: a U+FEFF that begins it is a
    // character of the text, not a mark, and keeps the declared byte order.
    Text,

    // Every byte is decoded, so that `hadInvalidInput` is a verdict on the input.
    Verify,

    // As Verify, for text read as Text reads it: a U+FEFF that begins it is a character, and no mark of the
    // other byte order turns the declared one.
    VerifyText,
  };

  StreamConverter(int fromCodePage, int toCodePage, ErrorPolicy policy = {}, Mode mode = Mode::Plain);
  StreamConverter(StreamConverter&&) noexcept;
  // The copy goes on from the same place in the text, on its own.
  StreamConverter(const StreamConverter& other);
  StreamConverter& operator=(StreamConverter&&) noexcept;
  ~StreamConverter();

  // False if one of the code pages cannot be converted. Nothing is appended then.
  bool isSupported() const { return m_supported; }

  // Both append to `out`, which must not hold the piece. `finish` ends the text.
  void convert(ByteView piece, DataBuffer& out) { take(piece, false, out); }
  void finish(DataBuffer& out, ByteView lastPiece = {}) { take(lastPiece, true, out); }

  // ISO-8859-1 is written as windows-1252 unless this is called before the first piece: then windows-1252's
  // characters at 0x80-0x9F count as ones that the target lacks, and take the error policy.
  void holdToLatin1() { m_holdsToLatin1 = true; }

  // False once the target has lacked a character. Invalid input as a rule only shows in `hadInvalidInput`.
  bool succeeded() const;

  // Whether the source broke the rules of its charset, or the target lacked a character.
  bool hadInvalidInput() const;
  // How many times so far the source broke its rules or the target lacked a character; one piece may hold
  // several.
  size_t invalidCount() const;

  // The offset in the input, byte-order mark included, at which the first sequence starts that breaks the
  // rules of the source charset: the start of what the decoder could not read, or of a character cut off by
  // the end. Nothing while none has, and where a stateful decoder cannot say.
  std::optional<size_t> firstInvalidOffset() const;
  // The offset just after that sequence, where the decoder said which bytes it could not read.
  std::optional<size_t> firstInvalidEnd() const;

  // Counts from here as if no input had been invalid; the place in the text and its state stay.
  void forgetInvalid();
  // Drops the cut-off start of a character that the last piece ended with, as if it had never come.
  void dropCarried();
  // Whether the last piece ended with the cut-off start of a character, held for the next.
  bool carries() const;
  // The number of bytes that it carries: the start of a character that the bytes after it are to finish.
  size_t carriedSize() const;
  // A decoder of the source in the state that the input so far left; null before the decoding started or
  // where the input is copied.
  std::unique_ptr<CharDecoder> decoderState() const;

  // The code page that the input is read in: the other byte order's once its mark began the input.
  int sourceCodePage() const { return m_from; }
  // Whether the input has gone far enough to show whether a mark begins it, so that `sourceCodePage` holds.
  bool hasStarted() const { return m_started; }

private:
  void take(ByteView piece, bool isLast, DataBuffer& out);
  bool needsMoreToStart(std::string_view head) const;
  size_t start(std::string_view head);
  bool copiesInput(std::string_view head) const;
  bool leadIsText() const { return m_mode == Mode::Text || m_mode == Mode::VerifyText; }
  void copyChecked(ByteView piece, bool isLast, DataBuffer& out);

  int m_from;
  int m_to;
  int m_copiedAs;
  ErrorPolicy m_policy;
  Mode m_mode;
  bool m_supported;

  bool m_holdsToLatin1 = false;
  // The first bytes are held back for as long as they might be a mark.
  bool m_started = false;
  std::string m_head;

  // The cut-off start of a character at the end of the last piece copied, held for the next.
  std::string m_cutTail;
  // The number of input bytes copied or skipped before the transcoder's input, or taken by copies so far.
  size_t m_beforeTranscoder = 0;

  // Null while input is copied.
  std::unique_ptr<Transcoder> m_transcoder;
};

}  // namespace quorvan
