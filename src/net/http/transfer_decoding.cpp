/*
 * Undoes transfer codings on a body that is pushed through in pieces of any size. TransferDecoder
 * keeps one decoder per coding and chains them, each one's output being the next one's input, down
 * to the caller's sink. ChunkDecoder is the stage for chunked and keeps its state between pieces,
 * so a line or chunk may be split anywhere. The order of calls is begin, write for each piece,
 * then finish, which alone notices a body that stops early.
 */
#include "net/http/transfer_decoding.h"

#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"

namespace quorvan {
namespace {

constexpr size_t maxChunkLineSize = 16 * 1024;

bool isEmptyLine(std::string_view line) {
  return line == "\r\n" || line == "\n";
}

}  // namespace

std::optional<uint32_t> parseChunkSize(std::string_view line) {
  // "1a;name=x" gives 1a, which is 26. Trimming also takes off the CR LF that is still on the
  // line.
  line = trimmed(getBefore(line, ";"));
  return parseNumber<uint32_t>(line.substr(beginsWithIgnoreCase(line, "0x") ? 2 : 0), 16);
}

// For "5\r\nhello\r\n0\r\n\r\n" the states run SizeLine, Data, DataEnd, SizeLine, Trailer, Ended.
bool ChunkDecoder::write(ByteView bytes, const ByteSink& sink, LogBase& log) {
  while (!bytes.empty()) {
    if (m_state == State::Ended) return log.fail("Bytes follow the last chunk of the chunked coding.");
    if (m_state == State::Data) {
      // At least 1, because takeLine enters Data only for a size above 0; so each turn of the loop
      // uses up input.
      const size_t count = std::min<size_t>(m_remaining, bytes.size());
      if (!sink(bytes.first(count))) return false;
      bytes = bytes.subspan(count);
      m_remaining -= static_cast<uint32_t>(count);
      if (m_remaining == 0) m_state = State::DataEnd;
      continue;
    }

    // The other states read a line each.
    const size_t end = asText(bytes).find('\n');
    const size_t taken = end == std::string_view::npos ? bytes.size() : end + 1;
    // Without a line feed the piece is kept, and the next write carries the line on. The length is
    // checked either way, so a line that never ends cannot grow without limit.
    m_line.append(asText(bytes.first(taken)));
    bytes = bytes.subspan(taken);
    if (m_line.size() > maxChunkLineSize) return log.fail("A line of the chunked coding is too long.");
    if (end != std::string_view::npos && !takeLine(log)) return false;
  }
  return true;
}

bool ChunkDecoder::takeLine(LogBase& log) {
  // Empties m_line whatever the outcome, so that the next line starts afresh.
  const std::string line = std::exchange(m_line, {});
  switch (m_state) {
    case State::SizeLine: {
      const auto size = parseChunkSize(line);
      if (!size) return log.fail("A chunk-size line of the chunked coding has no size.");
      m_remaining = *size;
      m_state = *size == 0 ? State::Trailer : State::Data;
      return true;
    }
    case State::DataEnd:
      if (line != "\r\n") return log.fail("A chunk of the chunked coding does not end with CR LF.");
      m_state = State::SizeLine;
      return true;
    case State::Trailer:
      if (isEmptyLine(line)) m_state = State::Ended;
      return true;
    // write deals with these two states before it gathers a line.
    case State::Data:
    case State::Ended: break;
  }
  return true;
}

bool ChunkDecoder::finish(LogBase& log) const {
  return m_state == State::Ended || log.fail("The chunked coding ends before its last chunk.");
}

bool TransferDecoder::begin(std::span<const std::string> codings, LogBase& log) {
  m_stages.clear();
  // The coding applied last is the outermost, so it has to be undone first: {deflate, gzip} builds
  // the stages gzip, then zlib.
  for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
    // RFC 9110 section 8.4.1.3 has x-gzip stand for gzip; deflate is zlib's format (section 8.4.1.2).
    if (*coding == "gzip" || *coding == "x-gzip") {
      m_stages.emplace_back(FramedInflater{Framing::Gzip});
    } else if (*coding == "deflate") {
      m_stages.emplace_back(FramedInflater{Framing::Zlib});
    } else if (*coding == "chunked") {
      m_stages.emplace_back(ChunkDecoder{});
    } else {
      return log.fail("The response has a transfer coding that this client cannot decode.", "transferCoding",
                      *coding);
    }
  }
  return true;
}

bool TransferDecoder::write(ByteView bytes, const ByteSink& sink, LogBase& log) {
  return pass(0, bytes, sink, log);
}

bool TransferDecoder::pass(size_t stage, ByteView bytes, const ByteSink& sink, LogBase& log) {
  // Past the last stage the bytes are fully decoded. With no stages at all they go to the sink
  // unchanged.
  if (stage == m_stages.size()) return sink(bytes);
  // Called for each piece that this stage puts out, which may be several or none for one input. A
  // false from the sink comes back through it to the stage that is writing.
  const ByteSink next = [&](ByteView piece) { return pass(stage + 1, piece, sink, log); };
  return std::visit([&](auto& decoder) { return decoder.write(bytes, next, log); }, m_stages[stage]);
}

bool TransferDecoder::finish(LogBase& log) const {
  for (const Stage& stage : m_stages) {
    if (!std::visit([&](const auto& decoder) { return decoder.finish(log); }, stage))
      return log.fail("The body's transfer coding ends before its end.");
  }
  return true;
}

}  // namespace quorvan
