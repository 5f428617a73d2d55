#include "transfer/sftp/handle_text.h"

#include <algorithm>

#include "core/data_buffer.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

namespace {

constexpr std::string_view kNotText = "The bytes are not all text in the charset.";
constexpr std::string_view kEndsCut = "The file ends inside a character.";
constexpr std::string_view kMark = "\xEF\xBB\xBF";

}  // namespace

// A name that leaves the byte order open reads a mark at the start of the handle's first text; once that
// has taken an order, a U+FEFF is a character of the text.
HandleText::HandleText(std::string_view charset, int codePage, ReceivedTextOrder& order, uint64_t position)
    : m_charset{charset},
      m_codePage{codePage},
      m_orderOpen{ReceivedTextOrder::leavesOrderOpen(codePage, charset)},
      m_order{order},
      m_position{position},
      m_given{position},
      m_markOpen{codePage == codepage::kUtf8} {
  restart();
}

// A converter in its first state, in the byte order that the text has taken, if any.
void HandleText::restart() {
  const bool open = m_order.isOpen(m_codePage, m_charset);
  const int from = m_order.codePageOf({}, m_codePage, m_charset);
  const auto mode = open ? StreamConverter::Mode::Verify : StreamConverter::Mode::VerifyText;
  // Bytes that break the rules are never read as their likely meaning: each one is a failure.
  ErrorPolicy policy;
  policy.rejectsInvalid = true;
  m_converter = std::make_unique<StreamConverter>(from, codepage::kUtf8, std::move(policy), mode);
  m_invalid = 0;
}

HandleText::~HandleText() = default;

// "utf8" and "UTF-8" read alike; "utf-16" and "utf-16le" do not, as only the first reads a mark.
bool HandleText::continues(std::string_view charset, int codePage, uint64_t position) const {
  return codePage == m_codePage && ReceivedTextOrder::leavesOrderOpen(codePage, charset) == m_orderOpen &&
         position == m_position;
}

// The order is taken once the text has gone as far as a mark reaches, and the converter has seen whether one
// begins it.
void HandleText::keepOrder() {
  if (m_orderOpen && m_fed >= 4 && m_converter->hasStarted() && m_invalid == 0)
    m_order.keep(m_converter->sourceCodePage());
}

// Under UTF-8 a mark that begins the text is not part of it; its bytes may come in several takes.
bool HandleText::feed(ByteView piece, bool last, std::string& out) {
  std::string joined;
  if (m_markOpen) {
    m_markHead.append(asText(piece));
    if (!last && m_markHead.size() < kMark.size() && kMark.starts_with(m_markHead)) return false;
    m_markOpen = false;
    if (m_markHead != kMark) joined = m_markHead;
    piece = asBytes(joined);
    if (piece.empty() && !last) return false;
  }
  m_converted.clear();
  if (last)
    m_converter->finish(m_converted, piece);
  else
    m_converter->convert(piece, m_converted);
  m_fed += piece.size();
  out.append(m_converted.text());
  const size_t count = m_converter->invalidCount();
  const bool invalid = count != m_invalid;
  m_invalid = count;
  if (m_order.isOpen(m_codePage, m_charset)) keepOrder();
  return invalid;
}

HandleText::Take HandleText::take(ByteView bytes, bool atEnd, size_t numBytes) {
  Take result;
  if (m_aheadAt > 0 && m_aheadAt >= m_ahead.size() / 2) {
    m_ahead.erase(0, m_aheadAt);
    m_aheadAt = 0;
  }
  m_ahead.append(asText(bytes));
  if (atEnd) m_aheadEnds = true;

  // A take that is the whole text is read as one: at once where it is all text, byte by byte otherwise.
  const ByteView waiting = asBytes(std::string_view{m_ahead}.substr(m_aheadAt));
  const bool first = !m_began;
  m_began = true;
  if (first && m_aheadEnds && waiting.size() <= numBytes) {
    XString whole;
    if (m_order.appendText(waiting, m_codePage, m_charset, whole)) {
      m_position += waiting.size();
      m_given = m_position;
      m_aheadAt = m_ahead.size();
      result.used = waiting.size();
      result.text = std::string{whole.view()};
      result.ended = true;
      return result;
    }
  }

  // Byte by byte, so that the position of the last character given is known.
  std::string text;
  const size_t limit = std::min(numBytes, waiting.size());
  bool invalid = false;
  for (size_t at = 0; at < limit && !invalid; ++at) {
    const size_t before = text.size();
    invalid = feed(waiting.subspan(at, 1), false, text);
    if (!invalid && text.size() > before) m_given = m_position + at + 1;
  }
  m_position += limit;
  m_aheadAt += limit;
  result.used = limit;
  const bool reachesEnd = ahead() == 0 && m_aheadEnds;
  if (!invalid && reachesEnd && feed({}, true, text)) {
    result.reason = kEndsCut;
    invalid = true;
  } else if (invalid) {
    result.reason = kNotText;
  }
  result.ended = reachesEnd;
  if (invalid) {
    // The take fails whole, with its bytes and those held from before it; the next take starts at the byte
    // after them in the converter's first state.
    m_given = m_position;
    // The order that the text has read holds past the failure, as a mark or its absence decided it: the next
    // take reads no mark, and a U+FEFF there is a character.
    if (m_order.isOpen(m_codePage, m_charset))
      m_order.keep(m_converter->hasStarted() ? m_converter->sourceCodePage() : m_codePage);
    restart();
    return result;
  }
  if (reachesEnd) m_given = m_position;
  result.text = std::move(text);
  return result;
}

}  // namespace quorvan
