// Multipart requests: the part tree in memory, with a computed Content-Length, or in chunks.
#include "basics/cls_stream.h"
#include "core/string_ops.h"
#include "files/stream/stream_adapters.h"
#include "net/rest/cls_rest.h"
#include "net/rest/rest_body.h"

namespace quorvan {
namespace {

using Parts = RestRequestPart::Parts;

// Renders the body in memory. Stream parts are read only when a call's parameters are given, and then as
// they would be sent: a declared length is required in full, and the part's Content-Encoding is applied.
class MemorySink final : public PartSink {
public:
  explicit MemorySink(DataBuffer& out, SocketParams* sp = nullptr, LogBase* log = nullptr)
      : m_out{out}, m_sp{sp}, m_log{log} {}
  bool bytes(ByteView piece) override {
    m_out.append(piece);
    return true;
  }
  bool stream(ClsStream& stream, const HttpFields& header) override {
    if (!m_sp) return false;
    const int64_t length = stream.get_Length();
    StreamDataSource source{stream.pipe()};
    DataBuffer read;
    if (!source.readToEnd(read, *m_sp, *m_log)) return m_log->fail("Failed to read a stream part.");
    if (!stream.pipe().sourceFileKeptItsSize(*m_log)) return false;
    if (length >= 0) {
      if (read.size() < static_cast<uint64_t>(length))
        return m_log->fail("A stream part ended before its declared size.");
      read.resize(static_cast<size_t>(length));
    }
    DataBuffer coded;
    m_out.append(codeBody(header, read.view(), false, coded) ? coded.view() : read.view());
    return true;
  }

private:
  DataBuffer& m_out;
  SocketParams* m_sp;
  LogBase* m_log;
};

class SizeSink final : public PartSink {
public:
  bool bytes(ByteView piece) override {
    total += piece.size();
    return true;
  }
  bool stream(ClsStream& stream, const HttpFields&) override {
    const int64_t length = stream.get_Length();
    if (length < 0) return false;
    total += static_cast<uint64_t>(length);
    return true;
  }
  uint64_t total = 0;
};

bool hasStreamPart(const Parts& parts) {
  for (const auto& part : parts) {
    if (part && (part->kind == RestRequestPart::Kind::Stream || hasStreamPart(part->parts))) return true;
  }
  return false;
}

// A stream that must be read to be measured, or that its header says to compress, goes chunked.
bool needsChunks(Parts& parts) {
  for (const auto& part : parts) {
    if (!part) continue;
    if (part->kind == RestRequestPart::Kind::Stream &&
        (!part->stream || part->stream->get_Length() < 0 || compressionOf(part->header)))
      return true;
    if (needsChunks(part->parts)) return true;
  }
  return false;
}

void forgetPrepared(Parts& parts) {
  for (const auto& part : parts) {
    if (!part) continue;
    part->prepared.reset();
    forgetPrepared(part->parts);
  }
}

}  // namespace

// The sink that sends: each piece at once, or each as one chunk of the chunked coding.
class ClsRest::SendSink final : public PartSink {
public:
  SendSink(ClsRest& rest, bool chunked, SocketParams& sp, LogBase& log)
      : m_rest{rest}, m_chunked{chunked}, m_sp{sp}, m_log{log} {}

  bool bytes(ByteView piece) override {
    return m_chunked ? m_rest.sendChunk(piece, m_sp, m_log) : send(piece);
  }

  // A part from a file is sent as the file stands: one that changed while it was read fails the request
  // before the body is complete, with the last bytes of the part unsent, or the rest of the body.
  bool stream(ClsStream& stream, const HttpFields& header) override {
    StreamDataSource source{stream.pipe()};
    const auto keptItsSize = [&] { return stream.pipe().sourceFileKeptItsSize(m_log); };
    if (m_chunked) return m_rest.streamChunks(source, compressionOf(header), m_sp, m_log) && keptItsSize();

    const auto length = static_cast<uint64_t>(stream.get_Length());
    uint64_t sent = 0;
    const bool read = source.forEachChunk(
        [&](ByteView piece) {
          const ByteView part = piece.first(std::min<uint64_t>(piece.size(), length - sent));
          sent += part.size();
          return (sent < length || keptItsSize()) && send(part);
        },
        m_sp, m_log);
    if (read && sent == length) return sent > 0 || keptItsSize();
    if (read && keptItsSize()) m_log.logError("A stream part ended before its declared size.");
    return false;
  }

private:
  bool send(ByteView piece) { return m_rest.sendBytes(piece, m_sp, m_log); }

  ClsRest& m_rest;
  bool m_chunked;
  SocketParams& m_sp;
  LogBase& m_log;
};

bool ClsRest::containsStreamPart() const {
  return hasStreamPart(m_parts);
}

RestRequestPart* ClsRest::selectedPart() {
  if (m_partSelector.empty()) return nullptr;
  return selectPart(m_parts, m_partSelector);
}

HttpFields& ClsRest::currentHeader() {
  RestRequestPart* part = selectedPart();
  return part ? part->header : m_requestHeader;
}

const DataBuffer* ClsRest::preparedBody(RestRequestPart& part, LogBase& log) {
  if (!part.prepared) {
    const bool isText = part.kind == RestRequestPart::Kind::Text;
    const auto raw = isText ? textToBytes(part.header, part.text, log) : DataBuffer{};
    if (!raw) return nullptr;
    const ByteView body = isText ? raw->view() : part.binary.view();
    DataBuffer coded;
    part.prepared = codeBody(part.header, body, true, coded) ? std::move(coded) : DataBuffer{body};
  }
  return &*part.prepared;
}

// Before anything goes out, so that text that its charset lacks fails the request rather than cutting it.
bool ClsRest::prepareBodies(RestRequestPart::Parts& parts, LogBase& log) {
  for (const auto& part : parts) {
    if (!part) continue;
    if (part->isMultipart()) {
      if (!prepareBodies(part->parts, log)) return false;
    } else if (part->kind != RestRequestPart::Kind::Stream && !preparedBody(*part, log)) {
      return false;
    }
  }
  return true;
}

bool ClsRest::writeLevel(Parts& parts, HttpFields& header, PartSink& sink, LogBase& log, bool nested) {
  const auto boundary = getAddBoundary(header, log);
  if (!boundary) return log.fail("Failed to add boundary.");
  const std::string delimiter = "--" + *boundary;
  bool any = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i]) continue;
    any = true;
    if (!sink.text(delimiter + "\r\n") || !writePart(*parts[i], sink, log) || !sink.text("\r\n")) {
      log.logDataLong(nested ? "subPartNum" : "partNum", static_cast<int64_t>(i + 1));
      return log.fail(nested ? "Failed to render sub-part" : "Failed to render part.");
    }
  }
  if (!any) return log.fail("No request sub-parts exist.");
  return sink.text(delimiter + "--\r\n");
}

bool ClsRest::writePart(RestRequestPart& part, PartSink& sink, LogBase& log) {
  if (part.isMultipart()) {
    // The boundary joins the Content-Type before the header goes out.
    if (!getAddBoundary(part.header, log)) return log.fail("Failed to add boundary.");
    return sink.text(renderPartHeader(part.header, m_allowHeaderFolding) + "\r\n") &&
           writeLevel(part.parts, part.header, sink, log, true);
  }
  if (!sink.text(renderPartHeader(part.header, m_allowHeaderFolding) + "\r\n")) return false;
  if (part.kind != RestRequestPart::Kind::Stream) {
    const DataBuffer* body = preparedBody(part, log);
    return body && sink.bytes(body->view());
  }
  if (!part.stream) return log.fail("Body stream is null.");
  return sink.stream(*part.stream, part.header);
}

bool ClsRest::sendReqMultipart(std::string_view verb, std::string_view path, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sendReqMultipart"};
  if (!checkPartFields(m_parts, log)) return false;
  if (!beginsWithIgnoreCase(trimmed(m_requestHeader.get("Content-Type")), "multipart"))
    m_requestHeader.set("Content-Type", "multipart/form-data");
  if (!getAddBoundary(m_requestHeader, log)) return log.fail("Failed to add boundary.");
  forgetPrepared(m_parts);
  if (!prepareBodies(m_parts, log)) return false;

  // An AWS signature covers the body: without a digest given for it, the stream parts are read first.
  const bool readsStreams = m_aws && !awsDigestGiven();
  if (!hasStreamPart(m_parts) || readsStreams) {
    DataBuffer body;
    MemorySink memory{body, readsStreams ? &sp : nullptr, &log};
    if (!writeLevel(m_parts, m_requestHeader, memory, log))
      return log.fail("Failed to render multipart body.");
    if (log.isVerbose()) log.logDataLong("szMultipartBody", static_cast<int64_t>(body.size()));
    return sendReqBody(verb, path, body.view(), sp, log, true);
  }
  if (log.isVerbose()) log.logInfo("Has streaming body...");

  BodyFraming framing;
  framing.keepsExpect = true;
  framing.keepsContentEncoding = true;
  const bool chunked = needsChunks(m_parts);
  if (chunked) {
    framing.chunked = true;
  } else {
    SizeSink size;
    if (!writeLevel(m_parts, m_requestHeader, size, log))
      return log.fail("Unable to compute the size of the multipart body.");
    log.logDataLong("totalMultipartBodySize", static_cast<int64_t>(size.total));
    framing.contentLength = size.total;
  }
  if (!sendHeaderWithRetry(verb, path, framing, {}, sp, log) || !awaitContinue(framing, sp, log))
    return false;

  SendSink sender{*this, chunked, sp, log};
  if (!writeLevel(m_parts, m_requestHeader, sender, log)) {
    // The server would wait for the rest of the body.
    if (m_connection) m_connection->sockCloseNoLogging();
    dropConnection(Settled::Newest);
    return log.fail("Unable to send the multipart body.");
  }
  forgetPrepared(m_parts);
  return !chunked || sendBytes(asBytes(std::string_view{"0\r\n\r\n"}), sp, log);
}

}  // namespace quorvan
