/*
 * Input is held back until its first bytes settle the byte order and the route: a plain copy, a
 * checked copy or a `Transcoder`. The choice is made once, but a checked copy hands over to a
 * `Transcoder` at its first invalid character and never goes back. The queries about errors ask
 * the transcoder and add the number of input bytes that came before it. Cut-off characters wait in
 * `m_cutTail` while copying and in the transcoder afterwards.
 */
#include "text/convert/stream_converter.h"

#include <utility>

#include "core/bytes.h"
#include "core/utf8.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/transcoder.h"
#include "text/convert/utf7.h"

namespace quorvan {
namespace {

using namespace codepage;

// A PDF file that was taken for text would not survive conversion.
constexpr std::string_view kPdfSignature = "%PDF-1";

// US-ASCII input can be copied unchanged to these pages.
constexpr bool extendsAscii(int codePage) {
  constexpr int kFirstWindowsPage = 1250;
  constexpr int kLastWindowsPage = 1258;
  return (codePage >= kFirstWindowsPage && codePage <= kLastWindowsPage) ||
         (codePage >= kLatin1 && codePage <= kLatin9);
}

constexpr bool isUnicodeForm(int codePage) {
  const int usual = usualNumber(codePage);
  return usual == kUtf8 || usual == kUtf16Le || usual == kUtf16Be || usual == kUtf32Le || usual == kUtf32Be ||
         usual == kUtf7;
}

// How much of the start of `bytes` is whole, valid characters, and whether what follows is only the cut-off
// start of one (which the next piece may complete).
struct ValidStart {
  size_t length;
  bool restIsCut;
};

// The rest counts as cut only if its lead byte can begin a character, bytes are missing, and those
// present are continuation bytes. E2 82 needs three bytes and has two, so it is cut; E2 41 is
// invalid at once, and so is a lead of C0, C1 or F5 and above.
ValidStart validUtf8Start(ByteView bytes) {
  const size_t length = utf8TextLength(asText(bytes));
  const ByteView rest = bytes.subspan(length);
  if (rest.empty()) return {length, false};
  const uint8_t lead = rest[0];
  const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  bool cut = lead >= 0xC2 && lead <= 0xF4 && rest.size() < needed;
  for (size_t i = 1; cut && i < rest.size(); ++i) cut = (rest[i] & 0xC0) == 0x80;
  return {length, cut};
}

template <bool bigEndian>
ValidStart validUtf16Start(ByteView bytes) {
  const auto unitAt = [&](size_t at) { return bigEndian ? loadBe16(&bytes[at]) : loadLe16(&bytes[at]); };
  size_t at = 0;
  while (bytes.size() - at >= 2) {
    const char16_t unit = unitAt(at);
    if (isLowSurrogate(unit)) return {at, false};
    if (!isHighSurrogate(unit)) {
      at += 2;
      continue;
    }
    // A high surrogate is judged only with its partner whole, so two or three bytes here are a cut
    // pair, not an error.
    if (bytes.size() - at < 4) return {at, true};
    if (!isLowSurrogate(unitAt(at + 2))) return {at, false};
    at += 4;
  }
  // At most one byte is left. With none left the flag is still true, which does no harm because
  // `copyChecked` returns on an empty rest before it reads the flag.
  return {at, true};
}

template <bool bigEndian>
ValidStart validUtf32Start(ByteView bytes) {
  size_t at = 0;
  for (; bytes.size() - at >= 4; at += 4) {
    const char32_t value = bigEndian ? loadBe32(&bytes[at]) : loadLe32(&bytes[at]);
    if (isSurrogate(value) || value > maxCodePoint) return {at, false};
  }
  return {at, true};
}

// Only UTF-7 needs `isLast` here; for the other forms `copyChecked` decides what a cut at the end
// means. The default is UTF-8, since only pages that pass `isUnicodeForm` are copied with a check.
ValidStart validStart(int codePage, ByteView bytes, bool isLast) {
  switch (usualNumber(codePage)) {
    case kUtf7: {
      const Utf7ValidStart valid = validUtf7Start(bytes, isLast);
      return {valid.length, valid.restIsOpen};
    }
    case kUtf16Le: return validUtf16Start<false>(bytes);
    case kUtf16Be: return validUtf16Start<true>(bytes);
    case kUtf32Le: return validUtf32Start<false>(bytes);
    case kUtf32Be: return validUtf32Start<true>(bytes);
    default: return validUtf8Start(bytes);
  }
}

}  // namespace

// A page of `kNone` on either side makes both pages the source's, which means a copy. A copy needs
// no codec, so equal pages are supported even if they are not convertible, but the verifying modes
// decode everything and need both codecs.
StreamConverter::StreamConverter(int fromCodePage, int toCodePage, ErrorPolicy policy, Mode mode)
    : m_from{fromCodePage},
      m_to{toCodePage == kNone || fromCodePage == kNone ? fromCodePage : toCodePage},
      m_copiedAs{fromCodePage},
      m_policy{std::move(policy)},
      m_mode{mode},
      m_supported{(m_from == m_to && mode != Mode::Verify && mode != Mode::VerifyText) ||
                  (isConvertible(m_from) && isConvertible(m_to))} {}

// These are defaulted here because `Transcoder` is incomplete in the header, and `unique_ptr`
// needs the whole type to destroy it.
StreamConverter::StreamConverter(StreamConverter&&) noexcept = default;
StreamConverter& StreamConverter::operator=(StreamConverter&&) noexcept = default;
StreamConverter::~StreamConverter() = default;

// Written out because the transcoder must be cloned for the copy to go on independently. A new
// member has to be added to this list too, or copies will lose it.
StreamConverter::StreamConverter(const StreamConverter& other)
    : m_from{other.m_from},
      m_to{other.m_to},
      m_copiedAs{other.m_copiedAs},
      m_policy{other.m_policy},
      m_mode{other.m_mode},
      m_supported{other.m_supported},
      m_holdsToLatin1{other.m_holdsToLatin1},
      m_started{other.m_started},
      m_head{other.m_head},
      m_cutTail{other.m_cutTail},
      m_beforeTranscoder{other.m_beforeTranscoder},
      m_transcoder{other.m_transcoder ? std::make_unique<Transcoder>(*other.m_transcoder) : nullptr} {}

bool StreamConverter::succeeded() const {
  // Without a transcoder the input was copied or has not started, so only support counts.
  if (!m_transcoder) return m_supported;
  // Two routes are judged by their input instead: UTF-8 to UTF-32 fails on any invalid input,
  // UTF-16LE to UTF-8 only on a character cut off by the end.
  if (m_from == kUtf8 && isUtf32(m_to)) return !m_transcoder->hadInvalidInput();
  if (m_from == kUtf16Le && m_to == kUtf8) return !m_transcoder->endedInsideCharacter();
  return !m_transcoder->hadUnconvertible();
}

bool StreamConverter::hadInvalidInput() const {
  return m_transcoder && m_transcoder->hadInvalidInput();
}

size_t StreamConverter::invalidCount() const {
  return m_transcoder ? m_transcoder->invalidCount() : 0;
}

std::optional<size_t> StreamConverter::firstInvalidOffset() const {
  if (!m_transcoder) return std::nullopt;
  const std::optional<size_t> offset = m_transcoder->firstInvalidOffset();
  // The transcoder counts from its own first byte. After a skipped mark of three bytes, its offset
  // 5 is offset 8 of the input.
  return offset ? std::optional<size_t>{m_beforeTranscoder + *offset} : std::nullopt;
}

std::optional<size_t> StreamConverter::firstInvalidEnd() const {
  if (!m_transcoder) return std::nullopt;
  const std::optional<size_t> end = m_transcoder->firstInvalidEnd();
  return end ? std::optional<size_t>{m_beforeTranscoder + *end} : std::nullopt;
}

void StreamConverter::forgetInvalid() {
  if (m_transcoder) m_transcoder->forgetInvalid();
}

void StreamConverter::dropCarried() {
  m_cutTail.clear();
  if (m_transcoder) m_transcoder->dropCarried();
}

std::unique_ptr<CharDecoder> StreamConverter::decoderState() const {
  return m_transcoder ? m_transcoder->decoderState() : nullptr;
}

bool StreamConverter::carries() const {
  return !m_cutTail.empty() || (m_transcoder && m_transcoder->carries());
}

size_t StreamConverter::carriedSize() const {
  // At most one of the two is not zero, as `copyChecked` empties the tail before it creates the
  // transcoder. Bytes held in `m_head` are not counted.
  return m_cutTail.size() + (m_transcoder ? m_transcoder->carriedSize() : 0);
}

void StreamConverter::take(ByteView piece, bool isLast, DataBuffer& out) {
  if (!m_supported) return;

  // Declared out here because `piece` may view it until the function returns.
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
    // For a copy that keeps its mark this is 0, so the mark goes out with the rest.
    const size_t markSize = start(asText(piece));
    m_beforeTranscoder = markSize;
    piece = piece.subspan(markSize);
  }

  if (m_transcoder) {
    m_transcoder->convert(piece, isLast, out);
  } else if (m_from == m_to && isUnicodeForm(m_from)) {
    copyChecked(piece, isLast, out);
  } else {
    // Copies in other charsets, and those between two different pages, are not checked.
    out.append(piece);
  }
}

// Valid input is copied as it stands. From the first invalid character on, the text is decoded and written
// again, so that the error policy applies as in any other conversion.
void StreamConverter::copyChecked(ByteView piece, bool isLast, DataBuffer& out) {
  std::string joined;
  // The held tail was already counted, so it is taken off again. With 10 bytes taken and 2 of them
  // held, the joined piece begins at offset 8; if 4 of its bytes are valid, the transcoder begins
  // at 12.
  const size_t pieceOffset = m_beforeTranscoder - m_cutTail.size();
  m_beforeTranscoder += piece.size();
  if (!m_cutTail.empty()) {
    joined = std::exchange(m_cutTail, {}) + std::string{asText(piece)};
    piece = asBytes(joined);
  }
  const ValidStart valid = validStart(m_copiedAs, piece, isLast);
  out.append(piece.first(valid.length));
  const ByteView rest = piece.subspan(valid.length);
  if (rest.empty()) return;
  // At the end of the text nothing can complete the character, so it goes to the transcoder
  // instead.
  if (valid.restIsCut && !isLast) {
    m_cutTail = asText(rest);
    return;
  }
  m_beforeTranscoder = pieceOffset + valid.length;
  // What is written again is what came, the NEC and IBM rows of EUC-JP among it.
  m_transcoder = std::make_unique<Transcoder>(Transcoder::Source{m_copiedAs, makeDecoder(m_copiedAs)},
                                              Transcoder::Target{m_copiedAs, makeEncoder(m_copiedAs, true)},
                                              std::move(m_policy));
  m_transcoder->convert(rest, isLast, out);
}

bool StreamConverter::needsMoreToStart(std::string_view head) const {
  // True for an empty head and also for a complete mark or signature, so one byte more is awaited.
  // That matches `copiesInput`, which wants more than the signature alone.
  return byteOrderMark(m_from).starts_with(head) ||
         byteOrderMark(withOtherByteOrder(m_from)).starts_with(head) || kPdfSignature.starts_with(head);
}

// Chooses the route and returns the length of the mark to skip.
size_t StreamConverter::start(std::string_view head) {
  m_started = true;
  // A copy keeps the byte order of its input, which a mark may turn. Text has no mark to turn it.
  if (const int other = withOtherByteOrder(m_from);
      !leadIsText() && other != m_from && head.starts_with(byteOrderMark(other))) {
    m_copiedAs = other;
  }
  if ((m_mode == Mode::Plain || m_mode == Mode::Text) && copiesInput(head)) return 0;

  // A mark overrules the declared byte order.
  if (const int other = withOtherByteOrder(m_from);
      !leadIsText() && other != m_from && head.starts_with(byteOrderMark(other))) {
    m_from = other;
  }
  // Asked again because the mark may have changed `m_from`: a UTF-16LE copy under `DropMark` that
  // begins with the big-endian mark is now a conversion.
  if (!copiesInput(head)) {
    // ISO-8859-1 held to its own characters writes each as the byte of its number, which reads back as it.
    std::unique_ptr<CharEncoder> encoder =
        m_holdsToLatin1 && usualNumber(m_to) == kLatin1 ? makeLatin1Encoder() : targetEncoder(m_to, m_policy);
    // The policy is moved away here, so the encoder that reads it has to be built first.
    m_transcoder =
        std::make_unique<Transcoder>(Transcoder::Source{m_from, makeDecoder(m_from)},
                                     Transcoder::Target{m_to, std::move(encoder)}, std::move(m_policy));
  }

  const bool markIsText = leadIsText() || (m_mode == Mode::Plain && m_from == kUtf8 && isUtf32(m_to));
  // Looked up after `m_from` is final, so that a mark of the other byte order is skipped too.
  const std::string_view mark = byteOrderMark(m_from);
  return head.starts_with(mark) && !markIsText ? mark.size() : 0;
}

bool StreamConverter::copiesInput(std::string_view head) const {
  if (m_mode == Mode::Verify || m_mode == Mode::VerifyText) return false;
  if (m_from == m_to || (m_from == kUsAscii && extendsAscii(m_to))) return true;
  // Something like "%PDF-1.7" is copied even between different pages, if neither is wide.
  return head.size() > kPdfSignature.size() && head.starts_with(kPdfSignature) && !isWide(m_from) &&
         !isWide(m_to);
}

}  // namespace quorvan
