#include "text/convert/transcoder.h"

#include <functional>
#include <utility>

#include "core/hex.h"
#include "core/utf8.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/stream_converter.h"

namespace quorvan {
namespace {

using namespace codepage;

// A character that the charset lacks, or has only a look-alike of where the policy refuses those, gives no
// bytes.
DataBuffer encodeCharacter(char32_t character, int codePage, const ErrorPolicy& policy) {
  DataBuffer bytes;
  if (const auto encoder = targetEncoder(codePage, {.writesLookAlikes = policy.writesLookAlikes})) {
    encoder->encode({&character, 1}, bytes);
    encoder->unshift(bytes);
  }
  return bytes;
}

// The form in which a character of the source is quoted. That of a charset with shift states is the
// stateless one beneath it.
constexpr int quotingCodePage(int source) {
  switch (usualNumber(source)) {
    case kUtf7:
    case kUtf16Be: return kUtf16Le;
    case kIso2022Jp: return kShiftJis;
    case kIso2022Kr: return kKorean;
    case kHz: return kGbk;
    default: return source;
  }
}

// Replacement bytes that are not whole characters of a UTF-16 or UTF-32 target would break its units: there
// they are taken as the UTF-8 text that they spell, such as '?', and written in the target's form.
std::string replacementFor(std::string replacement, int target) {
  if (!isWide(target) || replacement.empty() || conformsTo(target, asBytes(replacement))) return replacement;
  if (!isUtf8Text(replacement)) return {};
  DataBuffer encoded;
  StreamConverter{kUtf8, target, {}, StreamConverter::Mode::DropMark}.finish(encoded, asBytes(replacement));
  return std::string{asText(encoded)};
}

}  // namespace

Transcoder::Transcoder(Source source, Target target, ErrorPolicy policy)
    : m_source{std::move(source)}, m_target{std::move(target)}, m_policy{std::move(policy)} {
  if (m_policy.action == ErrorAction::Replace)
    m_policy.replacement = replacementFor(std::move(m_policy.replacement), m_target.codePage);
}

std::unique_ptr<CharDecoder> Transcoder::decoderState() const {
  std::unique_ptr<CharDecoder> decoder = m_source.decoder ? m_source.decoder->clone() : nullptr;
  if (decoder && !m_carried.empty()) {
    DiscardingSink sink;
    decoder->decode(asBytes(m_carried), false, sink);
  }
  return decoder;
}

Transcoder::Transcoder(const Transcoder& other)
    : CharSink{other},
      m_source{other.m_source.codePage, other.m_source.decoder->clone()},
      m_target{other.m_target.codePage, other.m_target.encoder->clone()},
      m_policy{other.m_policy},
      m_carried{other.m_carried},
      m_pieceOffset{other.m_pieceOffset},
      m_taken{other.m_taken},
      m_sourceWasInvalid{other.m_sourceWasInvalid},
      m_firstInvalidOffset{other.m_firstInvalidOffset},
      m_firstInvalidEnd{other.m_firstInvalidEnd},
      m_hadInvalidInput{other.m_hadInvalidInput},
      m_invalidCount{other.m_invalidCount},
      m_hadUnconvertible{other.m_hadUnconvertible},
      m_endedInsideCharacter{other.m_endedInsideCharacter} {}

void Transcoder::forgetInvalid() {
  m_hadInvalidInput = false;
  m_invalidCount = 0;
  m_hadUnconvertible = false;
  m_endedInsideCharacter = false;
  m_sourceWasInvalid = false;
  m_firstInvalidOffset.reset();
  m_firstInvalidEnd.reset();
}

void Transcoder::convert(ByteView piece, bool isLast, DataBuffer& out) {
  m_out = &out;

  // Room for most results, so that a long text is not moved as it grows.
  if (out.empty()) out.ensureBuffer(2 * piece.size());
  m_pieceOffset = m_taken - m_carried.size();
  m_taken += piece.size();
  if (!m_carried.empty()) piece = asBytes(m_carried.append(asText(piece)));
  m_piece = piece;

  const ByteView rest = piece.subspan(m_source.decoder->decode(piece, isLast, *this));
  if (isLast && !rest.empty()) {
    m_endedInsideCharacter = true;
    reject(rest);
  }
  m_carried = std::string{asText(rest)};
  m_piece = {};

  flush();
  if (isLast) m_target.encoder->unshift(out);
}

DataBuffer* Transcoder::utf8Output() {
  if (m_target.codePage != kUtf8) return nullptr;
  flush();
  return m_out;
}

void Transcoder::take(std::u32string_view batch) {
  while (!batch.empty()) {
    batch.remove_prefix(m_target.encoder->encode(batch, *m_out));
    if (batch.empty()) return;

    m_hadInvalidInput = true;
    m_hadUnconvertible = true;
    ++m_invalidCount;
    substituteFor(batch.front());
    batch.remove_prefix(1);
  }
}

void Transcoder::markInvalid(ByteView at) {
  m_hadInvalidInput = true;
  noteInvalidAt(at);
}

// Only the first sequence counts; where the decoder quoted it from elsewhere than the piece, its place is not
// known.
void Transcoder::noteInvalidAt(ByteView bytes) {
  ++m_invalidCount;
  if (std::exchange(m_sourceWasInvalid, true)) return;
  const uint8_t* const begin = m_piece.data();
  const std::less<const uint8_t*> before;
  if (bytes.empty() || begin == nullptr || before(bytes.data(), begin) ||
      !before(bytes.data(), begin + m_piece.size()))
    return;
  m_firstInvalidOffset = m_pieceOffset + static_cast<size_t>(bytes.data() - begin);
  if (bytes.data() + bytes.size() <= begin + m_piece.size())
    m_firstInvalidEnd = *m_firstInvalidOffset + bytes.size();
}

void Transcoder::reject(ByteView bytes) {
  m_hadInvalidInput = true;
  noteInvalidAt(bytes);
  flush();

  switch (m_policy.action) {
    case ErrorAction::Replace: return writeRaw(asBytes(m_policy.replacement));
    case ErrorAction::HexEscape: return writeHexEscape(bytes);
    case ErrorAction::Alternate: return writeAlternate(bytes);
    case ErrorAction::PassThrough: return writeRaw(bytes);
    case ErrorAction::Widen:
      if (bytes.size() == 1 && m_source.codePage != kUtf8) put(bytes[0]);
      return;
    default: return;
  }
}

void Transcoder::substituteFor(char32_t character) {
  const int quoting = quotingCodePage(m_source.codePage);

  switch (m_policy.action) {
    case ErrorAction::Replace:
      // Once for each UTF-16 unit.
      if (isSupplementary(character)) writeRaw(asBytes(m_policy.replacement));
      return writeRaw(asBytes(m_policy.replacement));
    case ErrorAction::HexEscape: return writeHexEscape(encodeCharacter(character, quoting, m_policy));
    case ErrorAction::Alternate: return writeRaw(encodeCharacter(character, m_policy.altCodePage, m_policy));
    case ErrorAction::PassThrough: return writeRaw(encodeCharacter(character, quoting, m_policy));
    default: return;
  }
}

// The escape is text, so it is written in the target's charset.
void Transcoder::writeHexEscape(ByteView bytes) {
  if (bytes.empty()) return;

  for (const char32_t character : "&#x" + toHex(bytes) + ";")
    m_target.encoder->encode({&character, 1}, *m_out);
}

// Of invalid bytes, only what is valid on its own comes through.
void Transcoder::writeAlternate(ByteView bytes) {
  const int codePage = m_policy.altCodePage != kNone ? m_policy.altCodePage : m_target.codePage;
  Target alternate{codePage, targetEncoder(codePage, {.writesLookAlikes = m_policy.writesLookAlikes})};
  if (!alternate.encoder) return;

  DataBuffer converted;
  Transcoder{{m_source.codePage, makeDecoder(m_source.codePage)}, std::move(alternate)}.convert(bytes, true,
                                                                                                converted);
  writeRaw(converted);
}

void Transcoder::writeRaw(ByteView bytes) {
  if (bytes.empty()) return;
  m_target.encoder->unshift(*m_out);
  m_out->append(bytes);
}

}  // namespace quorvan
