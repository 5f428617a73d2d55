#include "text/convert/char_codec.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "text/convert/code_page.h"

namespace quorvan {

using namespace codepage;

namespace {

// The characters that a decoder reads from bytes, and whether it found any that are none.
class ReadBack final : public CharSink {
public:
  std::u32string read(CharDecoder& decoder, ByteView bytes) {
    if (decoder.decode(bytes, true, *this) != bytes.size()) m_failed = true;
    flush();
    return m_failed ? std::u32string{} : std::move(m_chars);
  }

private:
  void take(std::u32string_view batch) override { m_chars.append(batch); }
  void reject(ByteView) override { m_failed = true; }
  void markInvalid(ByteView) override { m_failed = true; }
  bool readsInvalid() const override { return false; }
  bool dropsRejected() const override { return false; }
  DataBuffer* utf8Output() override { return nullptr; }

  std::u32string m_chars;
  bool m_failed = false;
};

class ExactEncoder final : public CharEncoder {
public:
  ExactEncoder(int codePage, std::unique_ptr<CharEncoder> encoder, bool writesEucJpExtensions)
      : m_codePage{codePage}, m_encoder{std::move(encoder)}, m_writesEucJpExtensions{writesEucJpExtensions} {}

  size_t encode(std::u32string_view batch, DataBuffer& out) override {
    size_t carried = 0;
    while (carried < batch.size() && carries(batch[carried])) ++carried;
    return carried == 0 ? 0 : m_encoder->encode(batch.substr(0, carried), out);
  }

  void unshift(DataBuffer& out) override { m_encoder->unshift(out); }

  // The copy goes on in the wrapped encoder's state and keeps the verdicts found so far.
  std::unique_ptr<CharEncoder> clone() const override {
    auto copy = std::make_unique<ExactEncoder>(m_codePage, m_encoder->clone(), m_writesEucJpExtensions);
    copy->m_verdicts = m_verdicts;
    copy->m_supplementary = m_supplementary;
    return copy;
  }

private:
  // Each character is tried once, alone, from the initial shift state.
  bool carries(char32_t character) {
    enum : uint8_t { kUntried, kCarried, kLacked };
    if (character <= 0xFFFF) {
      if (m_verdicts.empty()) m_verdicts.resize(0x10000, kUntried);
      uint8_t& verdict = m_verdicts[character];
      if (verdict == kUntried) verdict = readsBackAlone(character) ? kCarried : kLacked;
      return verdict == kCarried;
    }
    const auto [found, isNew] = m_supplementary.try_emplace(character, false);
    if (isNew) found->second = readsBackAlone(character);
    return found->second;
  }

  bool readsBackAlone(char32_t character) const {
    const auto encoder = makeEncoder(m_codePage, m_writesEucJpExtensions);
    const auto decoder = makeDecoder(m_codePage);
    if (!encoder || !decoder) return false;
    DataBuffer bytes;
    if (encoder->encode({&character, 1}, bytes) != 1) return false;
    encoder->unshift(bytes);
    return ReadBack{}.read(*decoder, bytes) == std::u32string_view{&character, 1};
  }

  int m_codePage;
  std::unique_ptr<CharEncoder> m_encoder;
  bool m_writesEucJpExtensions;
  std::vector<uint8_t> m_verdicts;
  std::unordered_map<char32_t, bool> m_supplementary;
};

}  // namespace

std::unique_ptr<CharDecoder> makeDecoder(int codePage) {
  switch (usualNumber(codePage)) {
    case kUtf7: return makeUtf7Decoder();
    case kGsm: return makeGsmDecoder();
    case kIso2022Jp: return makeIso2022JpDecoder();
    case kIso2022Kr: return makeIso2022KrDecoder();
    case kHz: return makeHzDecoder();
    case kMacArabic: return makeMacArabicDecoder();
    default:
      return codePage == kUtf8 || isWide(codePage) ? makeUnicodeDecoder(codePage)
                                                   : makeTableDecoder(codePage);
  }
}

std::unique_ptr<CharEncoder> makeEncoder(int codePage, bool writesEucJpExtensions) {
  switch (usualNumber(codePage)) {
    case kUtf7: return makeUtf7Encoder();
    case kGsm: return makeGsmEncoder();
    case kIso2022Jp: return makeIso2022JpEncoder();
    case kIso2022Kr: return makeIso2022KrEncoder();
    case kHz: return makeHzEncoder();
    default:
      return codePage == kUtf8 || isWide(codePage) ? makeUnicodeEncoder(codePage)
                                                   : makeTableEncoder(codePage, writesEucJpExtensions);
  }
}

std::unique_ptr<CharEncoder> targetEncoder(int codePage, const ErrorPolicy& policy) {
  std::unique_ptr<CharEncoder> encoder = makeEncoder(codePage, policy.writesEucJpExtensions);
  if (policy.writesLookAlikes) return encoder;
  return withoutLookAlikes(codePage, std::move(encoder), policy.writesEucJpExtensions);
}

std::unique_ptr<CharEncoder> withoutLookAlikes(int codePage, std::unique_ptr<CharEncoder> encoder,
                                               bool writesEucJpExtensions) {
  // The Unicode forms carry every character.
  if (!encoder || codePage == kUtf8 || codePage == kUtf7 || isWide(codePage)) return encoder;
  return std::make_unique<ExactEncoder>(codePage, std::move(encoder), writesEucJpExtensions);
}

}  // namespace quorvan
