#pragma once

#include <functional>

#include "compress/deflate/decode_table.h"
#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

// Takes decoded bytes as they come. False stops the decoder; the sink logs why.
using ByteSink = std::function<bool(ByteView)>;

// Decodes raw deflate (RFC 1951) or Deflate64, from pieces of any size and in bounded memory.
class Inflater {
public:
  enum class Format { Deflate, Deflate64 };

  explicit Inflater(Format format = Format::Deflate) : m_format{format} {}

  // Hands on all that can be decoded so far. After a failure the object is of no further use.
  [[nodiscard]] bool write(ByteView bytes, const ByteSink& sink, LogBase& log);

  bool finished() const { return m_state == State::Finished; }

  // Once finished: the end of the last piece written, which lies beyond the stream.
  ByteView leftover() const { return m_leftover; }

private:
  enum class State { BlockHeader, Stored, Coded, Finished };

  // A step is a block header, or as many whole symbols as there are; it never stops inside one.
  enum class Step { Done, NeedsInput, Invalid };

  class BitInput;

  bool decode(BitInput& in, const ByteSink& sink, LogBase& log);
  Step readBlockHeader(BitInput& in);
  Step readDynamicCodes(BitInput& in);
  bool buildTables(std::span<const uint8_t> literalLengths, std::span<const uint8_t> distanceLengths);
  Step copyStored(BitInput& in);
  Step decodeSymbols(BitInput& in);
  void endBlock() { m_state = m_isLastBlock ? State::Finished : State::BlockHeader; }
  bool makeRoom(const ByteSink& sink);
  bool deliver(const ByteSink& sink);
  size_t longestMatch() const;

  Format m_format;
  State m_state = State::BlockHeader;
  bool m_isLastBlock = false;
  size_t m_storedLeft = 0;
  deflate::DecodeTable m_literals;
  deflate::DecodeTable m_distances;

  DataBuffer m_heldInput;  // The start of a step that could not be completed.
  unsigned m_heldBitOffset = 0;
  ByteView m_leftover;

  DataBuffer
      m_window;  // Its size is the room; `m_decoded` bytes are output, and `m_delivered` of them handed on.
  size_t m_decoded = 0;
  size_t m_delivered = 0;
};

}  // namespace quorvan
