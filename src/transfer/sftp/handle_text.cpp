#include "transfer/sftp/handle_text.h"

#include <algorithm>
#include <vector>

#include "core/data_buffer.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

HandleText::HandleText(std::string_view charset, int codePage, ReceivedTextOrder& order, uint64_t position)
    : m_charset{charset},
      m_codePage{codePage},
      m_order{order},
      m_position{position},
      m_markOpen{codePage == codepage::kUtf8} {
  restart();
}

HandleText::~HandleText() = default;

// A name that leaves the byte order open reads a mark at the start of the handle's first text; once that
// has taken an order, a U+FEFF is a character of the text.
void HandleText::restart() {
  keepOrder();
  const bool open = m_order.isOpen(m_codePage, m_charset);
  const int from = m_order.codePageOf({}, m_codePage, m_charset);
  const auto mode = open ? StreamConverter::Mode::Verify : StreamConverter::Mode::VerifyText;
  m_converter = std::make_unique<StreamConverter>(from, codepage::kUtf8, ErrorPolicy{}, mode);
  m_shadow = std::make_unique<StreamConverter>(from, codepage::kUtf8, ErrorPolicy{}, mode);
  m_fed = 0;
}

// The order is known once the converter has read as far as a mark reaches.
void HandleText::keepOrder() {
  if (m_converter && m_fed >= 4 && !m_converter->hadInvalidInput())
    m_order.keep(m_converter->sourceCodePage());
}

HandleText::Take HandleText::take(ByteView bytes, bool atEnd) {
  Take result;
  if (m_cutAtEnd) {
    result.reason = "The file ends inside a character.";
    return result;
  }

  // A take that is the whole text is read as one: at once where it is all text, as below otherwise.
  const size_t taken = bytes.size();
  const bool first = !m_began;
  m_began = true;
  if (atEnd && first) {
    XString whole;
    if (m_order.appendText(bytes, m_codePage, m_charset, whole)) {
      m_position += taken;
      result.used = taken;
      result.text = std::string{whole.view()};
      return result;
    }
  }

  // Under UTF-8 a mark that begins the text is not part of it; its bytes may come in several takes.
  int64_t pieceStart = 0;  // in the take; negative where the piece begins with bytes of earlier takes
  std::string joined;
  if (m_markOpen) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    const size_t earlier = m_markHead.size();
    m_markHead.append(asText(bytes));
    if (m_markHead.size() < mark.size() && mark.starts_with(m_markHead) && !atEnd) {
      m_position += taken;
      result.used = taken;
      result.text.emplace();
      return result;
    }
    m_markOpen = false;
    const size_t skip = m_markHead.starts_with(mark) ? mark.size() : 0;
    joined = m_markHead.substr(skip);
    pieceStart = static_cast<int64_t>(skip) - static_cast<int64_t>(earlier);
    bytes = asBytes(joined);
  }

  DataBuffer out;
  m_converter->convert(bytes, out);
  if (!m_converter->hadInvalidInput()) {
    const size_t before = out.size();
    if (atEnd) m_converter->finish(out);
    // No take reads on from the end, so the shadow need not follow there.
    if (!atEnd) {
      DataBuffer ignored;
      m_shadow->convert(bytes, ignored);
    }
    m_fed += bytes.size();
    m_position += taken;
    result.used = taken;
    keepOrder();
    if (!m_converter->hadInvalidInput()) {
      result.text = std::string{out.text()};
      return result;
    }
    // The last character is cut off by the end of the file: the text before it first.
    m_cutAtEnd = true;
    if (before == 0) {
      result.reason = "The file ends inside a character.";
      return result;
    }
    result.text = std::string{out.text().substr(0, before)};
    return result;
  }

  // The shadow reads the take byte by byte as far as the invalid sequence shows, noting the text after each.
  std::vector<size_t> textAfter;
  DataBuffer valid;
  for (size_t at = 0; at < bytes.size(); ++at) {
    m_shadow->convert(bytes.subspan(at, 1), valid);
    if (m_shadow->hadInvalidInput()) break;
    textAfter.push_back(valid.size());
  }
  const size_t shown = textAfter.size();
  // Where the converter can say, the sequence starts there; it may have started in an earlier take.
  const std::optional<size_t> invalidAt = m_converter->firstInvalidOffset();
  const bool startedBefore = invalidAt && *invalidAt < m_fed;
  const size_t start = invalidAt && !startedBefore ? std::min(*invalidAt - m_fed, shown) : shown;

  size_t used = 0;
  if (!startedBefore && start > 0) {
    result.text = std::string{valid.text().substr(0, textAfter[start - 1])};
    used = start;
  } else {
    result.reason = "The bytes are not all text in the charset.";
    // A sequence begun in an earlier take ends there: this take's bytes are read again as new text.
    used = startedBefore ? 0 : 1;
  }
  result.used = static_cast<size_t>(
      std::clamp<int64_t>(static_cast<int64_t>(used) + pieceStart, 0, static_cast<int64_t>(taken)));
  m_position += result.used;
  m_converter.reset();
  restart();
  return result;
}

}  // namespace quorvan
