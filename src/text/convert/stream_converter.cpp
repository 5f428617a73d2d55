#include "text/convert/stream_converter.h"

#include "text/convert/encoding_convert.h"
#include "text/convert/transcoder.h"

namespace quorvan {
namespace {

using namespace codepage;

// A PDF file that was taken for text would not survive conversion.
constexpr std::string_view kPdfSignature = "%PDF-1";

constexpr int withOtherByteOrder(int codePage) {
  switch (usualNumber(codePage)) {
    case kUtf16Le: return kUtf16Be;
    case kUtf16Be: return kUtf16Le;
    case kUtf32Le: return kUtf32Be;
    case kUtf32Be: return kUtf32Le;
    default: return codePage;
  }
}

constexpr bool extendsAscii(int codePage) {
  constexpr int kFirstWindowsPage = 1250;
  constexpr int kLastWindowsPage = 1258;
  return (codePage >= kFirstWindowsPage && codePage <= kLastWindowsPage) ||
         (codePage >= kLatin1 && codePage <= kLatin9);
}

}  // namespace

StreamConverter::StreamConverter(int fromCodePage, int toCodePage, ErrorPolicy policy, Mode mode)
    : m_from{fromCodePage},
      m_to{toCodePage == kNone || fromCodePage == kNone ? fromCodePage : toCodePage},
      m_policy{std::move(policy)},
      m_mode{mode},
      m_supported{(m_from == m_to && mode != Mode::Verify) ||
                  (isConvertible(m_from) && isConvertible(m_to))} {}

StreamConverter::StreamConverter(StreamConverter&&) noexcept = default;
StreamConverter& StreamConverter::operator=(StreamConverter&&) noexcept = default;
StreamConverter::~StreamConverter() = default;

bool StreamConverter::succeeded() const {
  if (!m_transcoder) return m_supported;
  if (m_from == kUtf8 && isUtf32(m_to)) return !m_transcoder->hadInvalidInput();
  if (m_from == kUtf16Le && m_to == kUtf8) return !m_transcoder->endedInsideCharacter();
  return !m_transcoder->hadUnconvertible();
}

bool StreamConverter::hadInvalidInput() const {
  return m_transcoder && m_transcoder->hadInvalidInput();
}

void StreamConverter::take(ByteView piece, bool isLast, DataBuffer& out) {
  if (!m_supported) return;

  std::string joined;
  if (!m_started) {
    if (!m_head.empty()) {
      joined = m_head + std::string{asText(piece)};
      piece = asBytes(joined);
    }
    if (!isLast && needsMoreToStart(asText(piece))) {
      m_head = asText(piece);
      return;
    }
    piece = piece.subspan(start(asText(piece)));
  }

  if (m_transcoder) {
    m_transcoder->convert(piece, isLast, out);
  } else {
    out.append(piece);
  }
}

bool StreamConverter::needsMoreToStart(std::string_view head) const {
  return byteOrderMark(m_from).starts_with(head) ||
         byteOrderMark(withOtherByteOrder(m_from)).starts_with(head) || kPdfSignature.starts_with(head);
}

// Chooses the route and returns the length of the mark to skip.
size_t StreamConverter::start(std::string_view head) {
  m_started = true;
  if (m_mode == Mode::Plain && copiesInput(head)) return 0;

  // A mark overrules the declared byte order.
  if (const int other = withOtherByteOrder(m_from);
      other != m_from && head.starts_with(byteOrderMark(other))) {
    m_from = other;
  }
  if (!copiesInput(head)) {
    m_transcoder = std::make_unique<Transcoder>(
        Transcoder::Source{m_from, makeDecoder(m_from)},
        Transcoder::Target{
            m_to, m_holdsToLatin1 && usualNumber(m_to) == kLatin1 ? makeLatin1Encoder() : makeEncoder(m_to)},
        std::move(m_policy));
  }

  const bool markIsText = m_mode == Mode::Plain && m_from == kUtf8 && isUtf32(m_to);
  const std::string_view mark = byteOrderMark(m_from);
  return head.starts_with(mark) && !markIsText ? mark.size() : 0;
}

bool StreamConverter::copiesInput(std::string_view head) const {
  if (m_mode == Mode::Verify) return false;
  if (m_from == m_to || (m_from == kUsAscii && extendsAscii(m_to))) return true;
  return head.size() > kPdfSignature.size() && head.starts_with(kPdfSignature) && !isWide(m_from) &&
         !isWide(m_to);
}

}  // namespace quorvan
