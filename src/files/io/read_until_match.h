#pragma once

#include "core/data_buffer_view.h"
#include "files/io/io_params.h"

namespace quorvan {

class _qvOutput;

enum class ReceiveResult {
  Received,
  Ended,  // nothing more will come; the last bytes may have come with it
  Failed,
};

// Where a read by match stops: after the one of the two markers that is complete first.
struct MatchMarkers {
  ByteView first;
  ByteView second{};

  // The read fails once it holds more than this without a match.
  size_t maxSize = SIZE_MAX;
};

// Where the first complete match in `bytes` ends, or `std::string_view::npos`. The first `searched` bytes are
// known to hold none.
size_t endOfMatch(ByteView bytes, const MatchMarkers& markers, size_t searched = 0);

// The reads of line- and delimiter-based protocols, over anything that receives in pieces. What arrives
// beyond the bytes asked for is held back, and the next read, of whatever kind, starts with it.
//
// A time-out is the longest wait for one piece, in milliseconds. 0 stands for six hours.
class ReadUntilMatchSrc {
public:
  static constexpr uint32_t pollOnly = 0xABCD0123;
  static constexpr uint32_t defaultTimeoutMs = 21'600'000;

  virtual ~ReadUntilMatchSrc() = default;

  // Appends all that is held back, or else one piece.
  [[nodiscard]] bool rumReceiveBytes(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log);

  // Exactly `count` bytes. After a failure, those that did arrive have been delivered.
  [[nodiscard]] bool rumReceiveN(uint64_t count, DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io,
                                 LogBase& log);
  [[nodiscard]] bool rumReadNToOutput(uint64_t count, _qvOutput& output, uint32_t timeoutMs, _qvIoParams& io,
                                      LogBase& log);

  // Everything until the peer closes. A time-out or an abort is a failure.
  [[nodiscard]] bool rumReceiveToEnd(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log);
  [[nodiscard]] bool rumReadToEndToOutput(_qvOutput& output, uint32_t timeoutMs, _qvIoParams& io,
                                          LogBase& log);

  // Replaces `out` with everything up to and including the match: `Received`. `Ended` gives the rest of the
  // data, which held no match. After `Failed`, `out` is empty, and all that had arrived is held back.
  [[nodiscard]] ReceiveResult rumReceiveUntilMatchDb(const MatchMarkers& markers, DataBuffer& out,
                                                     uint32_t timeoutMs, _qvIoParams& io, LogBase& log);

  // Moves the held-back bytes up to and including the first match into `out`, when they hold a match; the
  // usual case of a line read, which then needs no receive and no buffer of its own.
  [[nodiscard]] bool rumTakeHeldMatch(const MatchMarkers& markers, std::string& out);

protected:
  // The bytes held back; null without a connection.
  virtual DataBufferView* _rumGetBuffer() = 0;

  // Appends one piece, of any size, without regard to what is held back. A time-out of 0 does not wait.
  virtual ReceiveResult _rumReceiveBytes(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io,
                                         LogBase& log) = 0;

  // Whether more bytes can still arrive.
  virtual bool _rumIsConnected(LogBase& log) = 0;

private:
  ReceiveResult receive(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log);
  ReceiveResult receiveUntilMatch(const MatchMarkers& markers, DataBufferView& heldBack, DataBuffer& out,
                                  uint32_t timeoutMs, _qvIoParams& io, LogBase& log);
  bool canStillReceive(_qvIoParams& io, LogBase& log);
};

}  // namespace quorvan
