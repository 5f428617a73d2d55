#pragma once

#include <optional>

#include "text/convert/char_codec.h"
#include "text/convert/error_policy.h"

namespace quorvan {

// A decoder joined to an encoder, with the error action between them. Substitutes go straight to the encoder
// or to the output, so no input can pose as one.
class Transcoder final : private CharSink {
public:
  struct Source {
    int codePage;
    std::unique_ptr<CharDecoder> decoder;
  };

  struct Target {
    int codePage;
    std::unique_ptr<CharEncoder> encoder;
  };

  Transcoder(Source source, Target target, ErrorPolicy policy = {});
  // The copy goes on from the same state, shift states and bytes carried over included, on its own.
  Transcoder(const Transcoder& other);
  Transcoder& operator=(const Transcoder&) = delete;

  void convert(ByteView piece, bool isLast, DataBuffer& out);

  bool hadInvalidInput() const { return m_hadInvalidInput; }
  // The number of invalid sequences and characters that the target lacked, so far.
  size_t invalidCount() const { return m_invalidCount; }
  bool hadUnconvertible() const { return m_hadUnconvertible; }
  bool endedInsideCharacter() const { return m_endedInsideCharacter; }

  // The offset in the input, over all pieces, at which the first sequence starts that breaks the rules of
  // the source charset. Nothing while the input has kept them, or where the decoder did not say.
  std::optional<size_t> firstInvalidOffset() const { return m_firstInvalidOffset; }
  // The offset just after that sequence, as the decoder rejected it, where it said which bytes it rejected.
  std::optional<size_t> firstInvalidEnd() const { return m_firstInvalidEnd; }

  // Counts from here as if no input had been invalid, the state of the decoding kept.
  void forgetInvalid();
  // Drops the start of a character that the last piece cut short, as if it had never come.
  void dropCarried() { m_carried.clear(); }
  // Whether the last piece ended with the start of a character, held for the next.
  bool carries() const { return !m_carried.empty(); }
  size_t carriedSize() const { return m_carried.size(); }
  // A decoder in the state that the input so far left, the start of a character held for the next piece
  // given to it.
  std::unique_ptr<CharDecoder> decoderState() const;

private:
  void take(std::u32string_view batch) override;
  void reject(ByteView bytes) override;
  void markInvalid(ByteView at) override;
  void noteInvalidAt(ByteView bytes);
  bool dropsRejected() const override { return m_policy.action == ErrorAction::Drop; }
  bool readsInvalid() const override { return !m_policy.rejectsInvalid; }
  DataBuffer* utf8Output() override;

  void substituteFor(char32_t character);
  void writeHexEscape(ByteView bytes);
  void writeAlternate(ByteView bytes);
  void writeRaw(ByteView bytes);

  Source m_source;
  Target m_target;
  ErrorPolicy m_policy;

  // The start of a character that the last piece cut short.
  std::string m_carried;

  // Valid during `convert`.
  DataBuffer* m_out = nullptr;

  // The piece being decoded, carried bytes first, and the offset in the input at which it starts.
  ByteView m_piece;
  size_t m_pieceOffset = 0;
  // The number of input bytes taken so far.
  size_t m_taken = 0;
  bool m_sourceWasInvalid = false;
  std::optional<size_t> m_firstInvalidOffset;
  std::optional<size_t> m_firstInvalidEnd;

  bool m_hadInvalidInput = false;
  size_t m_invalidCount = 0;
  bool m_hadUnconvertible = false;
  bool m_endedInsideCharacter = false;
};

}  // namespace quorvan
