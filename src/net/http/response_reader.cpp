/*
 * Reads an HTTP/1.x response off a byte stream: first the head, then a body that ends by length,
 * by chunks or with the connection. A derived class supplies bytes through receiveMore, which
 * appends to m_received; the readers take them from its front and leave the rest for the next
 * step. Body bytes go to the caller's consumer as they arrive. readResponseHeader runs first,
 * because its result decides how the body is framed. When a head or body fails, the connection is
 * closed, since the place where the next response would start is lost.
 */
#include "net/http/response_reader.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "net/connection/socket2.h"
#include "net/http/transfer_decoding.h"
#include "net/socket/answer_deadline.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

// Bounds a whole block of fields, not one line; the trailer after a last chunk goes through the
// same reader and has the same limit.
constexpr size_t maxHeaderSize = 1024 * 1024;
constexpr size_t maxChunkLineSize = 16 * 1024;
constexpr int maxInterimResponses = 100;

void logBrokenHeader(std::string_view received, LogBase& log) {
  const std::string_view start = received.substr(0, 2000);
  if (!start.empty()) log.logDataQp("receivedBytesQP", maskedHeader(start));
  if (containsSubstring(start, "Unexpected HTTP/1.x request"))
    log.logInfo("This server or URL expects an HTTP/2 request.  Quorvan does not yet support HTTP/2.");
}

bool isEmptyLine(std::string_view line) {
  return line == "\r\n" || line == "\n";
}

// Why a header that did not parse was refused, judged by its first line as RFC 9112 section 4 has it.
ResponseReader::FramingFault firstLineFault(std::string_view line) {
  using Fault = ResponseReader::FramingFault;
  // The tests run from the start of the line onwards, so the first that fails names the fault:
  // "HTTP/1.1" alone is FirstLineInvalid, "HTTP/1.1 OK" and "HTTP/1.1 99" are StatusMissing, and
  // "HTTP/1.1 200 OK" passes them all, which leaves the fields to blame.
  if (!line.starts_with("HTTP")) return Fault::FirstLineUnknown;
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return Fault::FirstLineInvalid;
  const auto code = parseNumber<int>(leadingRun(trimmed(line.substr(blank + 1)), isDigit));
  return code && *code >= 100 ? Fault::HeaderInvalid : Fault::StatusMissing;
}

}  // namespace

bool ResponseReader::answerBegins(Socket2* socket, uint32_t timeoutMs, SocketParams& sp, LogBase& log) const {
  // Bytes already buffered are the start of an answer, and without a socket there is nothing to
  // wait on.
  if (!m_received.empty() || !socket) return true;
  if (sp.abortCheck(log)) return false;
  // A timeoutMs of 0 means no limit, so it must not go into the min, where it would end the wait
  // at once: 0 gives 1000 ms, 300 gives 300 and 5000 gives 1000.
  const uint32_t waitMs = timeoutMs == 0 ? continueWaitMs : std::min(timeoutMs, continueWaitMs);
  return socket->waitReadableSocket(waitMs, sp, log) || !(sp.timedOut || sp.aborted);
}

void logBytesPastResponse(LogBase& log) {
  log.logError(
      "The server sent bytes past the end of its response, which answer no request; closing the connection.");
}

bool ResponseReader::closeIfBytesPastResponse(LogBase& log) {
  if (m_received.empty()) return false;
  logBytesPastResponse(log);
  log.logDataLong("bytesPastResponse", static_cast<int64_t>(m_received.size()));
  close();
  return true;
}

// With its line feed.
std::optional<std::string> ResponseReader::readLine(size_t maxSize, SocketParams& sp, LogBase& log,
                                                    AnswerDeadline* head, uint64_t before) {
  // Where the next search starts. Bytes already searched hold no line feed, so a line that comes
  // in many small pieces is not scanned from its start each time.
  size_t searched = 0;
  size_t end = 0;
  while ((end = m_received.text().find('\n', searched)) == std::string_view::npos) {
    searched = m_received.size();
    if (searched >= maxSize) break;
    if (head) head->received(before + searched);
    if (!receiveMore(sp, log)) return std::nullopt;
  }
  // Also catches the break above, where end is still npos and so larger than any limit. The line
  // feed counts towards maxSize: with a limit of 10, a line feed at index 9 passes and one at
  // index 10 fails.
  if (end >= maxSize) return log.fail("The response's header or framing is too large.");

  std::string line{m_received.text().substr(0, end + 1)};
  m_received.removeHead(line.size());
  return line;
}

// Up to and including an empty line.
std::optional<std::string> ResponseReader::readFieldBlock(SocketParams& sp, LogBase& log,
                                                          AnswerDeadline* head, uint64_t before) {
  std::string block;
  // Each line gets only the room that the block has left. A line is never longer than its limit,
  // so the block cannot outgrow maxHeaderSize and the subtraction cannot wrap.
  while (const auto line = readLine(maxHeaderSize - block.size(), sp, log, head, before + block.size())) {
    block += *line;
    if (isEmptyLine(*line)) return block;
  }
  // The complete lines have already left m_received, so the unfinished rest is joined to them to
  // log the block as it came.
  logBrokenHeader(block.append(m_received.text()), log);
  return std::nullopt;
}

std::optional<HttpResponseHeader> ResponseReader::readResponseHeader(bool expectsContinue, SocketParams& sp,
                                                                     LogBase& log) {
  // Each wait has the idle timeout, and the head as a whole, interim responses included, its own time, so
  // that one trickled in a byte before each time-out ends too.
  AnswerDeadline deadline{idleTimeoutMs(), sp};
  uint64_t headBytes = 0;
  // Empty lines skipped below use up a turn as well. When all turns are spent without a final
  // header, the loop ends in the close and the failure after it.
  for (int count = 0; count < maxInterimResponses; ++count) {
    auto text = readFieldBlock(sp, log, &deadline, headBytes);
    if (!text) {
      if (deadline.hasPassed()) {
        log.logError(
            "The HTTP response head came too slowly: slower than 64 KiB per idle timeout after two of them.");
        log.logDataLong("idleTimeoutMs", idleTimeoutMs());
      }
      fault(FramingFault::HeaderCut, log);
      sp.logSocketResults("readResponseHeader", log);
      break;
    }
    // Counted before the text is moved from below. The sum runs across interim responses, as the
    // deadline covers all of them together.
    headBytes += text->size();
    // A block that is only an empty line is a stray line break ahead of the status line, not a
    // head.
    if (isEmptyLine(*text)) continue;

    m_headerText = std::move(*text);
    if (log.isVerbose()) log.logData("responseHeader", maskedHeader(m_headerText));
    sp.progressInfo("ResponseHeader", m_headerText);

    auto header = HttpResponseHeader::parseResponseHeader(m_headerText);
    if (!header) {
      // Judged as the parser read it, so that a header refused for its fields is one with a status line.
      const std::string_view line = firstLine(m_headerText);
      const FramingFault refusal = firstLineFault(line);
      fault(refusal, log);
      if (refusal == FramingFault::FirstLineUnknown) log.logData("firstLine", trimmed(line).substr(0, 200));
      if (refusal == FramingFault::HeaderInvalid)
        log.logError("The Content-Length fields do not give one length, so the body's end is unknown.");
      logBrokenHeader(m_headerText, log);
      break;
    }
    // A 100 is handed to the caller only if the request asked for it; the caller then has to call
    // again for the final response.
    if (!header->isInterim() || (expectsContinue && header->statusCode == HttpStatus::Continue))
      return header;
    // An interim response says that the server is at work (102 Processing while it does so), and earns the
    // head more time; their number is capped.
    deadline.progressed();
  }
  close();
  return log.fail("Failed to read response header.");
}

bool ResponseReader::readResponseBody(const HttpResponseHeader& header, const BodyConsumer& consume,
                                      SocketParams& sp, LogBase& log) {
  if (readFramedBody(header, consume, sp, log)) return true;

  sp.logSocketResults("readResponseBody", log);
  close();
  return log.fail("Failed to read response body.");
}

bool ResponseReader::readBodyUntilClosed(const BodyConsumer& consume, SocketParams& sp, LogBase& log) {
  const bool complete = readUntilClosed(consume, sp, log);
  close();
  return complete || log.fail("Failed to read response body.");
}

bool ResponseReader::readFramedBody(const HttpResponseHeader& header, const BodyConsumer& consume,
                                    SocketParams& sp, LogBase& log) {
  using namespace HttpStatus;
  // A 304 has no body even where it gives a Content-Length, so waiting for those bytes would take
  // them from the next response or stall.
  if (header.statusCode == NotModified) return true;
  if (header.statusCode == NoContent || header.statusCode == SwitchingProtocols) {
    // An absent contentLength compares as less than 0u, so a plain 204 keeps the connection. One
    // that announces a body leaves it unclear whether bytes follow, and after a 101 the stream no
    // longer carries HTTP/1.x responses.
    if (header.statusCode != NoContent || header.hasTransferCoding() || header.contentLength > 0u) close();
    return true;
  }

  if (header.contentLength) sp.progressInfo("ResponseContentLength", std::to_string(*header.contentLength));
  sp.progressInfo("HttpInfo", "Begin reading response body...");
  // Tested before the length, because a transfer coding overrides a Content-Length that stands
  // beside it.
  if (header.hasTransferCoding()) return readCodedBody(header, consume, sp, log);
  if (header.contentLength) return readByLength(*header.contentLength, consume, sp, log);

  // With no framing at all, a success is read until the connection ends. Another status counts as
  // having no body unless the server said that it would close. Either way the end is a guess,
  // hence the close.
  const bool hasBody = header.statusCode < FirstRedirection || header.isConnectionClose();
  const bool complete = !hasBody || readUntilClosed(consume, sp, log);
  close();
  return complete;
}

// RFC 9112 section 6.3: chunked as the last coding frames the body, and without it the body ends with the
// connection. The codings that remain are undone as the bytes arrive (section 7).
bool ResponseReader::readCodedBody(const HttpResponseHeader& header, const BodyConsumer& consume,
                                   SocketParams& sp, LogBase& log) {
  std::span<const std::string> codings = header.transferCodings;
  const bool isChunked = header.isChunked();
  // The final chunked is undone by readChunkedResponse, so the decoder gets only the codings
  // beneath it: {gzip, chunked} leaves {gzip}.
  if (isChunked) codings = codings.first(codings.size() - 1);

  TransferDecoder decoder;
  if (!decoder.begin(codings, log)) return false;
  const BodyConsumer decode = [&](ByteView bytes) { return decoder.write(bytes, consume, log); };
  const BodyConsumer& take = decoder.empty() ? consume : decode;
  // finish comes after the reading, since a body can be framed completely and still hold a gzip
  // stream that was cut short.
  if (!(isChunked ? readChunkedResponse(take, sp, log) : readUntilClosed(take, sp, log)) ||
      !decoder.finish(log))
    return false;

  // A Content-Length beside the codings may mean that another reader of this stream sees other bounds.
  if (!isChunked || header.fields.has("Content-Length")) close();
  return true;
}

// Returns false in every case, so that a reader can log the fault and fail in one return
// statement.
bool ResponseReader::fault(FramingFault fault, LogBase& log) const {
  if (const std::string_view message = framingMessage(fault); !message.empty()) log.logError(message);
  return false;
}

bool ResponseReader::readByLength(uint64_t length, const BodyConsumer& consume, SocketParams& sp,
                                  LogBase& log) {
  // Reset at each call, so that after a failure it tells a consumer that refused the bytes from a
  // connection that gave no more.
  m_refused = false;
  while (length != 0) {
    if (m_received.empty() && !receiveMore(sp, log)) return false;

    const size_t count = std::min<uint64_t>(length, m_received.size());
    // The view points into m_received, so the bytes are removed only after the consumer has
    // returned.
    if (!consume(m_received.view().first(count))) {
      m_refused = true;
      return false;
    }

    m_received.removeHead(count);
    length -= count;
  }
  return true;
}

bool ResponseReader::readUntilClosed(const BodyConsumer& consume, SocketParams& sp, LogBase& log) {
  log.logInfo("Non-chunked response with no Content-Length.");
  // What came along with the head is passed on before the first wait. With nothing buffered the
  // length is 0 and the call does nothing.
  do {
    if (!readByLength(m_received.size(), consume, sp, log)) return false;
  } while (receiveMore(sp, log));
  // receiveMore also returns false on a time-out or an error. Only an orderly close marks the end
  // of such a body; anything else means that it may be cut short.
  return sp.connectionClosed && !sp.fatalError && !sp.otherError && !sp.aborted;
}

bool ResponseReader::readChunkedResponse(const BodyConsumer& consume, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "readChunkedResponse"};
  sp.progressInfo("HttpInfo", "Reading chunked response.");
  if (sp.progressMonitor && sp.progressMonitor->getProgressEvent())
    sp.progressMonitor->getProgressEvent()->HttpChunked();

  for (;;) {
    const auto line = readLine(maxChunkLineSize, sp, log);
    // A line that did not arrive and a line without a valid size end in the same fault.
    const auto size = line ? parseChunkSize(*line) : std::nullopt;
    if (!size) return fault(FramingFault::ChunkSize, log);

    sp.progressInfo("ChunkSize", std::to_string(*size));
    // Trailer fields may follow the last chunk (RFC 9112 section 7.1.2); they are read and dropped.
    if (*size == 0) return readFieldBlock(sp, log) || fault(FramingFault::LastChunkEnd, log);
    // A decoder that rejects the bytes shows up here as a refusal too, as it is part of the
    // consumer.
    if (!readByLength(*size, consume, sp, log))
      return fault(m_refused ? FramingFault::ChunkRefused : FramingFault::ChunkData, log);
    if (!readChunkEnd(sp, log)) return false;
  }
}

// The CR LF that closes a chunk's bytes.
bool ResponseReader::readChunkEnd(SocketParams& sp, LogBase& log) {
  // Loops because the two bytes may come in separate pieces. What is buffered when it ends tells
  // the faults apart: none is ChunkEndMissing, one is ChunkEndShort.
  while (m_received.size() < 2 && receiveMore(sp, log)) {
  }
  if (m_received.empty()) return fault(FramingFault::ChunkEndMissing, log);
  if (m_received.size() < 2) return fault(FramingFault::ChunkEndShort, log);
  if (m_received.text().substr(0, 2) != "\r\n") return fault(FramingFault::ChunkEndWrong, log);
  m_received.removeHead(2);
  return true;
}

}  // namespace quorvan
