#include "files/io/read_until_match.h"

#include <algorithm>
#include <cstring>

#include "core/ascii.h"
#include "core/log_base.h"
#include "files/io/memory_output.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t maxLoggedBytes = 2000;

// A marker of one or two bytes, such as a line end: its first byte is looked for, and the second compared.
size_t findShort(std::string_view text, std::string_view marker, size_t from) {
  const char* const start = text.data();
  const size_t size = text.size();
  while (from < size) {
    const auto* found = static_cast<const char*>(std::memchr(start + from, marker[0], size - from));
    if (!found) return npos;

    const auto at = static_cast<size_t>(found - start);
    if (marker.size() == 1) return at;
    if (at + 1 == size) return npos;
    if (start[at + 1] == marker[1]) return at;
    from = at + 1;
  }
  return npos;
}

size_t endOfMarker(ByteView bytes, ByteView marker, size_t from) {
  const size_t at = marker.size() == 1 || marker.size() == 2 ? findShort(asText(bytes), asText(marker), from)
                                                             : indexOf(asText(bytes), asText(marker), from);
  return at == npos ? npos : at + marker.size();
}

bool takeHeldMatch(DataBufferView& heldBack, const MatchMarkers& markers, DataBuffer& out) {
  const CritSecExitor lock{heldBack};
  const size_t end = endOfMatch(heldBack.getViewData(), markers, 0);
  return end != npos && heldBack.readToDb(end, out);
}

void holdBackFrom(size_t start, DataBuffer& bytes, DataBufferView& heldBack) {
  heldBack.append(bytes.view().subspan(start));
  bytes.resize(start);
}

}  // namespace

size_t endOfMatch(ByteView bytes, const MatchMarkers& markers, size_t searched) {
  const size_t from = searched - std::min(searched, std::max(markers.first.size(), markers.second.size()));
  const size_t end = endOfMarker(bytes, markers.first, from);
  if (markers.second.empty()) return end;

  return std::min(end, endOfMarker(bytes.first(std::min(end, bytes.size())), markers.second, from));
}

bool ReadUntilMatchSrc::rumTakeHeldMatch(const MatchMarkers& markers, std::string& out) {
  DataBufferView* heldBack = _rumGetBuffer();
  if (!heldBack) return false;

  const CritSecExitor lock{*heldBack};
  const ByteView held = heldBack->getViewData();
  const size_t end = endOfMatch(held, markers, 0);
  if (end == npos) return false;

  out.assign(asText(held.first(end)));
  heldBack->addToViewIdx(end);
  return true;
}

bool ReadUntilMatchSrc::rumReceiveBytes(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log) {
  DataBufferView* heldBack = _rumGetBuffer();
  if (!heldBack) return log.fail("No buffer for reading bytes.");

  return heldBack->readToDb(heldBack->getViewSize(), out) ||
         receive(out, timeoutMs, io, log) != ReceiveResult::Failed;
}

bool ReadUntilMatchSrc::rumReceiveN(uint64_t count, DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io,
                                    LogBase& log) {
  DataBufferView* heldBack = _rumGetBuffer();
  if (!heldBack) return log.fail("No buffer for reading N bytes.");

  const size_t start = out.size();
  const size_t atHand = std::min<uint64_t>(count, heldBack->getViewSize());
  if (heldBack->readToDb(atHand, out) && io.progressMonitor) {
    io.progressMonitor->consumeProgressNoHeartbeat(static_cast<int64_t>(atHand));
  }

  while (out.size() - start < count) {
    const size_t before = out.size();
    const ReceiveResult result = receive(out, timeoutMs, io, log);
    if (out.size() - start >= count) break;
    if (result != ReceiveResult::Received) return false;
    if (out.size() == before) return log.fail("NumRead = 0");
  }
  holdBackFrom(start + count, out, *heldBack);
  return true;
}

bool ReadUntilMatchSrc::rumReadNToOutput(uint64_t count, _qvOutput& output, uint32_t timeoutMs,
                                         _qvIoParams& io, LogBase& log) {
  DataBufferView* heldBack = _rumGetBuffer();
  if (!heldBack) return log.fail("No buffer for reading N bytes.");

  // Each piece is passed on as it arrives, so that a reader at the other end need not wait for the next.
  DataBuffer piece;
  if (!rumReceiveN(std::min<uint64_t>(count, heldBack->getViewSize()), piece, timeoutMs, io, log))
    return false;

  for (ReceiveResult result = ReceiveResult::Received;;) {
    if (piece.size() > count) holdBackFrom(count, piece, *heldBack);
    if (!output.writeBytes(piece, io, log)) return false;

    count -= piece.size();
    if (count == 0 || result != ReceiveResult::Received) return count == 0;

    piece.clear();
    result = receive(piece, timeoutMs, io, log);
    if (result != ReceiveResult::Failed && piece.empty()) return log.fail("num bytes received = 0");
  }
}

bool ReadUntilMatchSrc::rumReceiveToEnd(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log) {
  OutputDataBuffer output{out};
  return rumReadToEndToOutput(output, timeoutMs, io, log);
}

bool ReadUntilMatchSrc::rumReadToEndToOutput(_qvOutput& output, uint32_t timeoutMs, _qvIoParams& io,
                                             LogBase& log) {
  DataBufferView* heldBack = _rumGetBuffer();
  if (!heldBack) return log.fail("No buffer for reading stream to end.");

  DataBuffer piece = heldBack->takeAll();
  if (!output.writeBytes(piece, io, log)) return false;

  for (;;) {
    piece.clear();
    const ReceiveResult result = receive(piece, timeoutMs, io, log);
    if (!output.writeBytes(piece, io, log)) return false;

    // Any other failure is the peer's way of closing.
    if (result == ReceiveResult::Failed) return !io.isTimedOut() && !io.isAborted(log);
    if (result == ReceiveResult::Ended || piece.empty()) return true;
  }
}

ReceiveResult ReadUntilMatchSrc::rumReceiveUntilMatchDb(const MatchMarkers& markers, DataBuffer& out,
                                                        uint32_t timeoutMs, _qvIoParams& io, LogBase& log) {
  out.clear();
  DataBufferView* heldBack = _rumGetBuffer();
  if (!heldBack) {
    log.logError("No buffer for reading until match.");
    return ReceiveResult::Failed;
  }
  if (takeHeldMatch(*heldBack, markers, out)) return ReceiveResult::Received;

  const LogContextExitor context{log, "rumReceiveUntilMatchDb"};
  out.append(heldBack->takeAll());
  const ReceiveResult result = receiveUntilMatch(markers, *heldBack, out, timeoutMs, io, log);
  if (result != ReceiveResult::Failed) return result;

  if (log.isVerbose() && !out.empty()) {
    log.logDataLong("nReceived", static_cast<int64_t>(out.size()));
    log.logData("receivedData", out.text().substr(0, maxLoggedBytes));
  }
  // What came is kept for the next read, ahead of anything queued since, and not copied: it may be as large
  // as the limit of the match.
  heldBack->putBack(std::move(out));
  out.clear();
  return result;
}

ReceiveResult ReadUntilMatchSrc::receiveUntilMatch(const MatchMarkers& markers, DataBufferView& heldBack,
                                                   DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io,
                                                   LogBase& log) {
  while (canStillReceive(io, log)) {
    const size_t searched = out.size();
    const ReceiveResult result = receive(out, timeoutMs, io, log);

    if (const size_t end = endOfMatch(out, markers, searched); end != npos) {
      holdBackFrom(end, out, heldBack);
      return ReceiveResult::Received;
    }
    if (io.hasOperationError()) break;
    if (result == ReceiveResult::Ended) return result;

    if (result == ReceiveResult::Failed || out.size() > markers.maxSize) {
      log.logError(result == ReceiveResult::Failed ? "Failed to receive more bytes."
                                                   : "Received too many bytes without a match.");
      break;
    }
  }
  return ReceiveResult::Failed;
}

bool ReadUntilMatchSrc::canStillReceive(_qvIoParams& io, LogBase& log) {
  if (!_rumIsConnected(log)) {
    if (log.isVerbose()) log.logInfo("No longer connected.");
    io.setConnectionClosed();
    return false;
  }
  if (io.isSshChannelEof()) {
    if (log.isVerbose()) log.logInfo("The EOF has been received on this connection.");
    return false;
  }
  return true;
}

ReceiveResult ReadUntilMatchSrc::receive(DataBuffer& out, uint32_t timeoutMs, _qvIoParams& io, LogBase& log) {
  if (timeoutMs == 0) timeoutMs = defaultTimeoutMs;
  return _rumReceiveBytes(out, timeoutMs == pollOnly ? 0 : timeoutMs, io, log);
}

}  // namespace quorvan
