// Reading the response to a `Rest` request: the header, then the body by its framing, into memory or a
// stream, and event streams block by block.
#include "basics/cls_stream.h"
#include "compress/deflate/deflate.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"
#include "files/stream/stream_adapters.h"
#include "net/http/body_decoding.h"
#include "net/rest/cls_rest.h"
#include "runtime/progress_monitor.h"
#include "text/convert/charset_naming.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

constexpr size_t maxEventBlock = 1024 * 1024;
constexpr size_t loggedBodySize = 4000;

std::optional<Framing> codingOf(const HttpResponseHeader& header) {
  const std::string coding = toLowerAscii(trimmed(header.fields.get("Content-Encoding")));
  if (coding == "gzip") return Framing::Gzip;
  if (coding == "deflate") return Framing::Zlib;
  return std::nullopt;
}

// The charset in which a stream is to read the body as text: none for an image, and UTF-8 for JSON.
std::string_view charsetForStream(const HttpResponseHeader& header, LogBase& log) {
  const std::string type = toLowerAscii(trimmed(header.fields.get("Content-Type")));
  if (type.starts_with("image/")) return {};
  if (containsSubstring(type, "json")) return "utf-8";
  const std::string_view charset = header.getCharset();
  if (!charset.empty() && log.isVerbose()) log.logData("contentType_charset", charset);
  return charset;
}

bool isEventStream(const HttpResponseHeader& header) {
  return beginsWithIgnoreCase(trimmed(header.fields.get("Content-Type")), "text/event-stream");
}

// HTTP/1.0 knows no keep-alive by default, and so ends an unframed body by closing.
bool endsByClosing(const HttpResponseHeader& header) {
  return header.isConnectionClose() || header.statusLine.starts_with("HTTP/1.0");
}

// Hands on whole event blocks. The server may end lines with CR LF, LF or CR alone (the HTML standard's event
// stream format); each line is passed on with CR LF, and each block ends with an empty line. Empty lines with
// no event before them are dropped.
class EventBlocks {
public:
  EventBlocks(_qvOutput& output, _qvIoParams& io, LogBase& log) : m_output{output}, m_io{io}, m_log{log} {}

  bool write(ByteView bytes) {
    m_pending.append(bytes);
    const std::string_view text = m_pending.text();
    size_t start = 0;
    for (size_t end; (end = text.find_first_of("\r\n", start)) != std::string_view::npos;) {
      // A CR that was received last may be the first half of a CR LF.
      if (text[end] == '\r' && end + 1 == text.size() && !m_ended) break;
      const std::string_view line = text.substr(start, end - start);
      start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
      if (!line.empty()) {
        m_block.append(line).append("\r\n");
      } else if (!m_block.empty()) {
        m_block.append("\r\n");
        if (!pass()) return false;
      }
    }
    m_pending.removeHead(start);
    if (m_block.size() + m_pending.size() > maxEventBlock)
      return m_log.fail("An event block is larger than 1 MiB.");
    return true;
  }

  // The stream ended: a CR at its very end ends a line. An event without its empty line is dropped.
  bool finish() {
    m_ended = true;
    return write({});
  }

  bool writeFailed() const { return m_writeFailed; }

private:
  bool pass() {
    const bool written = m_output.writeString(m_block, m_io, m_log);
    m_block.clear();
    m_writeFailed = !written;
    return written;
  }

  _qvOutput& m_output;
  _qvIoParams& m_io;
  LogBase& m_log;
  DataBuffer m_pending;
  std::string m_block;
  bool m_ended = false;
  bool m_writeFailed = false;
};

}  // namespace

int ClsRest::readResponseHeader(bool expectsContinue, SocketParams& sp, LogBase& log) {
  m_statusCode = -1;
  m_statusText.clear();
  m_response.reset();
  m_bodyPending = false;
  if (!m_connection) {
    log.logError("No socket connection object.");
    return -1;
  }
  m_reader.timeoutMs = m_idleTimeoutMs;
  auto header = m_reader.readResponseHeader(expectsContinue, sp, log);
  if (!header) {
    dropConnection(Settled::Oldest);
    return -1;
  }
  m_statusCode = header->statusCode;
  m_statusText = trimmed(header->statusText);
  m_response = std::move(header);
  const bool answersHead =
      m_awaitedAnswers.empty() ? equalsIgnoreCase(m_lastVerb, "HEAD") : m_awaitedAnswers.front();
  m_bodyPending = m_statusCode >= HttpStatus::Ok && m_statusCode != HttpStatus::NoContent &&
                  m_statusCode != HttpStatus::NotModified && !answersHead;
  log.logDataLong("responseStatusCode", m_statusCode);
  if (!m_bodyPending && m_statusCode >= HttpStatus::Ok) endResponse(log);
  return m_statusCode;
}

bool ClsRest::readResponseBody(DataBuffer& out, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "readResponseBody"};
  out.clear();
  if (!m_response) return log.fail("No response header has been previously received.");
  if (!m_bodyPending) return true;
  m_bodyPending = false;

  const HttpResponseHeader& header = *m_response;
  // The unread body stays on the connection, so it cannot carry another answer.
  if (header.contentLength && *header.contentLength > maxBodyInMemory) {
    dropConnection(Settled::Oldest);
    return log.fail("Response size is too large to hold entirely in memory.");
  }

  const auto consume = [&](ByteView bytes) {
    return appendHeldBody(out, bytes, maxBodyInMemory, log) ||
           log.fail("Response size is too large to hold entirely in memory.");
  };
  bool read = true;
  if (header.hasTransferCoding() || header.contentLength) {
    read = m_reader.readResponseBody(header, consume, sp, log);
  } else if (endsByClosing(header)) {
    if (log.isVerbose()) log.logInfo("Reading response body until connection is closed..");
    read = m_reader.readBodyUntilClosed(consume, sp, log);
  } else {
    log.logError("No Content-Length header AND not a chunked response.  Assuming no response body.");
  }
  if (!read) {
    dropConnection(Settled::Oldest);
    return false;
  }

  if (const auto coding = codingOf(header)) {
    bool tooLarge = false;
    auto decoded = inflateHeldBody(out.view(), *coding, maxBodyInMemory, tooLarge, log);
    if (!decoded) {
      dropConnection(Settled::Oldest);
      return log.fail("Failed to decompress the response body.");
    }
    out = std::move(*decoded);
  } else if (const std::string_view coding = trimmed(header.fields.get("Content-Encoding"));
             !coding.empty()) {
    log.logInfo("Unsupported content encoding");
    log.logData("contentEncoding", coding);
  }
  endResponse(log);
  return true;
}

void ClsRest::closeIfConnectionClose(LogBase& log) {
  if (!m_connection || !m_response || !m_response->isConnectionClose()) return;
  CloseOptions options;
  options.maxWaitMs = m_idleTimeoutMs;
  m_connection->sockClose(options, nullptr, log);
  dropConnection();
}

// The response is complete. The connection stays for the next request unless the server said that it closes,
// or sent more than the answers to the requests sent on it.
void ClsRest::endResponse(LogBase& log) {
  if (!m_awaitedAnswers.empty()) m_awaitedAnswers.pop_front();
  closeIfConnectionClose(log);
  if (m_connection && m_awaitedAnswers.empty() && m_reader.closeIfBytesPastResponse(log)) dropConnection();
}

// Until the peer closes, the application aborts, or the application closes the stream's writing side.
bool ClsRest::readEventStream(_qvOutput& output, const ClsStream& stream, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "readEventStream"};
  EventBlocks blocks{output, sp, log};
  const auto consume = [&](ByteView bytes) { return blocks.write(bytes); };

  m_reader.waitsThroughSilence = true;
  const bool read = m_response->hasTransferCoding() ? m_reader.readResponseBody(*m_response, consume, sp, log)
                                                    : m_reader.readBodyUntilClosed(consume, sp, log);
  m_reader.waitsThroughSilence = false;
  if (read && blocks.finish()) return true;

  dropConnection(Settled::Oldest);
  if (sp.aborted) return true;
  if (blocks.writeFailed()) {
    log.logInfo(stream.get_IsWriteClosed() ? "Stream is closed." : "Unable to write event to output stream.");
    return true;
  }
  return log.fail("Failed to get event.");
}

bool ClsRest::readResponseToStream(ClsStream& stream, bool setCharset, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "readResponseToStream"};
  if (!m_response) return log.fail("No response header has been previously received.");
  if (!m_bodyPending) return true;
  m_bodyPending = false;
  const Ref<ClsStream> held{&stream};
  const HttpResponseHeader& header = *m_response;
  if (setCharset) {
    const std::string_view charset = charsetForStream(header, log);
    if (!charset.empty()) {
      log.logData("settingStreamCharset", charset);
      stream.put_StringCharset(charset);
    }
  }

  StreamProducer output{stream.pipe()};
  if (isEventStream(header)) return readEventStream(output, stream, sp, log);

  // A chunked body is decoded as it arrives; a sized one reaches the stream as it was sent.
  std::optional<FramedInflater> inflater;
  if (header.isChunked()) {
    if (const auto coding = codingOf(header)) inflater.emplace(*coding);
  }
  const auto sink = [&](ByteView decoded) { return output.writeBytes(decoded, sp, log); };
  const auto consume = [&](ByteView bytes) {
    return inflater ? inflater->write(bytes, sink, log) : sink(bytes);
  };

  bool read = true;
  if (header.hasTransferCoding() || header.contentLength) {
    m_reader.decodesChunks = inflater.has_value();
    read = m_reader.readResponseBody(header, consume, sp, log) && (!inflater || inflater->finish(log));
    m_reader.decodesChunks = false;
  } else if (endsByClosing(header)) {
    read = m_reader.readBodyUntilClosed(consume, sp, log);
  }
  if (!read) {
    dropConnection(Settled::Oldest);
    return log.fail("Failed to read response body.");
  }
  endResponse(log);
  return true;
}

bool ClsRest::responseBodyToString(ByteView body, XString& out, LogBase& log) const {
  const std::string type = m_response ? toLowerAscii(trimmed(m_response->fields.get("Content-Type"))) : "";
  if (type.starts_with("image/"))
    return log.fail("Non-text response cannot be returned as a string.", "ContentType", type);

  // Text is taken whole or the call fails, as Http reads it: the bytes must all read in their charset.
  const auto take = [&](ByteView bytes, std::string_view charset) {
    std::optional<XString> text = responseTextInCharset(bytes, charset, log);
    if (!text) return false;
    // As an XString: a U+FEFF at its start is text, the mark having gone where the bytes were read.
    out.appendUtf8(*text);
    return true;
  };
  // The charset that the server names wins over the XML's declaration (RFC 7303, section 3), as Http reads
  // it, but a byte-order mark wins over both. XML under none is held to the charset that its mark, byte
  // order or declaration names, and is UTF-8 otherwise.
  const std::string_view charset = m_response ? m_response->getCharset() : "";
  const bool marked = _qvHtmlHelp::markedCodePage(asText(body)).has_value();
  if ((charset.empty() || marked) &&
      (containsSubstring(type, "text/xml") || containsSubstring(type, "application/xml"))) {
    const std::optional<int> named = xmlCodePage(body, log);
    return take(body, named ? CharsetNaming::codePageToCharset(*named) : "utf-8");
  }
  if (!containsSubstring(type, "json") && !charset.empty()) {
    if (log.isVerbose()) log.logData("contentType_charset", charset);
    return take(body, charset);
  }
  if (log.isVerbose()) log.logInfo("Assuming a utf-8 response..");
  return take(body, "utf-8");
}

bool ClsRest::streamTakesResponse() const {
  return m_responseStream && m_statusCode >= m_streamStatusLow && m_statusCode <= m_streamStatusHigh;
}

bool ClsRest::readFullResponse(bool isHead, Output kind, XString& text, DataBuffer& bytes, SocketParams& sp,
                               LogBase& log) {
  const LogContextExitor context{log, "fullRequestGetResponse"};
  text.clear();
  bytes.clear();
  if (m_debugMode) {
    log.logInfo(
        "In REST debug mode, not actually reading a response. Pretending we received a 201 response.");
    m_response.reset();
    m_statusCode = 201;
    m_statusText = "OK";
    return true;
  }
  log.logInfo(kind == Output::Bytes ? "Reading response header.." : "Reading response header...");
  if (m_expectAnswered) {
    m_expectAnswered = false;
  } else if (readResponseHeader(false, sp, log) < 0) {
    return log.fail("Failed to read response header.");
  }
  if (isHead) return true;

  if (progressCoversResponse()) beginResponseProgress(sp);
  if (kind == Output::Bytes) log.logInfo("Reading response body...");
  if (streamTakesResponse()) {
    const Ref<ClsStream> stream = m_responseStream;
    const bool read = readResponseToStream(*stream, m_streamSetsCharset, sp, log);
    if (kind == Output::Text) text = read ? "OK" : "FAIL";
    return read;
  }
  if (!readResponseBody(bytes, sp, log)) return log.fail("Failed to read response body.");
  if (kind == Output::Bytes) {
    if (log.isVerbose() && m_statusCode >= HttpStatus::FirstError) {
      // Only shown: bytes that do not read as text are left out of the log, and the call still has them.
      XString shown;
      LogNull quiet;
      if (responseBodyToString(bytes.view(), shown, quiet))
        log.logData("responseBody", shown.view().substr(0, loggedBodySize));
    }
    return true;
  }

  if (!responseBodyToString(bytes.view(), text, log)) return false;
  if (log.isVerbose() && m_statusCode >= HttpStatus::FirstError && !text.isEmpty())
    log.logData("responseBody", text.view().substr(0, loggedBodySize));
  return true;
}

// The response's Content-Length becomes the progress total; what arrived with the header counts already.
void ClsRest::beginResponseProgress(SocketParams& sp) const {
  if (!sp.progressMonitor || !m_response) return;
  sp.progressMonitor->progressReset(static_cast<int64_t>(m_response->contentLength.value_or(0)));
  sp.progressMonitor->consumeProgressNoHeartbeat(static_cast<int64_t>(m_reader.bufferedSize()));
}

}  // namespace quorvan
