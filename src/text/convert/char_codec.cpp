/*
 * Picks the decoder or encoder for a code page and, where the error policy wants no look-alikes,
 * wraps the encoder so that it stops at characters that would not survive a round trip. The
 * wrapper asks a table of verdicts, which fills itself on demand by writing one character with a
 * fresh encoder and reading it back with a fresh decoder. Tables are shared by code page and
 * EUC-JP flag, so the trial is seldom repeated.
 */
#include "text/convert/char_codec.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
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
  // Good for one call, since neither the characters nor the failure flag is reset. Bytes left over
  // after the last piece count as a failure, and the final flush fetches the characters still
  // waiting in the base class's batch.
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

// Whether a character, written alone from the initial shift state, reads back as itself: found once for each
// character and code page and shared by every encoder, on any thread.
class Verdicts {
public:
  Verdicts(int codePage, bool writesEucJpExtensions)
      : m_codePage{codePage}, m_writesEucJpExtensions{writesEucJpExtensions} {}

  // The lock also covers construction, so two threads asking for the same key get one table.
  // Entries are never removed, so a table lasts as long as the static map.
  static std::shared_ptr<Verdicts> of(int codePage, bool writesEucJpExtensions) {
    static std::mutex mutex;
    static std::map<std::pair<int, bool>, std::shared_ptr<Verdicts>> all;
    const std::scoped_lock lock{mutex};
    std::shared_ptr<Verdicts>& found = all[{codePage, writesEucJpExtensions}];
    if (!found) found = std::make_shared<Verdicts>(codePage, writesEucJpExtensions);
    return found;
  }

  // Two threads may try the same character at once; both find the same verdict.
  bool carries(char32_t character) {
    if (character <= 0xFFFF) {
      // Relaxed order is enough because the byte is the whole message: no other data is published
      // with it.
      std::atomic<uint8_t>& verdict = m_bmp[character];
      uint8_t known = verdict.load(std::memory_order_relaxed);
      if (known == kUntried) {
        known = readsBackAlone(character) ? kCarried : kLacked;
        verdict.store(known, std::memory_order_relaxed);
      }
      return known == kCarried;
    }
    {
      // The lock is released before the trial below, so a slow round trip does not hold up other
      // threads' lookups.
      const std::scoped_lock lock{m_mutex};
      if (const auto found = m_supplementary.find(character); found != m_supplementary.end())
        return found->second;
    }
    const bool carried = readsBackAlone(character);
    const std::scoped_lock lock{m_mutex};
    m_supplementary.emplace(character, carried);
    return carried;
  }

private:
  enum : uint8_t { kUntried, kCarried, kLacked };

  bool readsBackAlone(char32_t character) const {
    const auto encoder = makeEncoder(m_codePage, m_writesEucJpExtensions);
    const auto decoder = makeDecoder(m_codePage);
    if (!encoder || !decoder) return false;
    DataBuffer bytes;
    if (encoder->encode({&character, 1}, bytes) != 1) return false;
    // A stateful charset may still be shifted after the character; the closing sequence belongs to
    // the bytes that must read back.
    encoder->unshift(bytes);
    // The whole result is compared, so a character that reads back as two, or as none, fails as
    // well.
    return ReadBack{}.read(*decoder, bytes) == std::u32string_view{&character, 1};
  }

  const int m_codePage;
  const bool m_writesEucJpExtensions;
  // Zero-initialised, which makes every entry `kUntried`; that enumerator must stay first.
  std::array<std::atomic<uint8_t>, 0x10000> m_bmp{};
  std::mutex m_mutex;
  std::unordered_map<char32_t, bool> m_supplementary;
};

class ExactEncoder final : public CharEncoder {
public:
  ExactEncoder(std::unique_ptr<CharEncoder> encoder, std::shared_ptr<Verdicts> verdicts)
      : m_encoder{std::move(encoder)}, m_verdicts{std::move(verdicts)} {}

  // Passes on only the leading run of carried characters. If the third of five is not carried, the
  // wrapped encoder gets two and the result is at most 2, so the caller sees the third as one that
  // the charset lacks.
  size_t encode(std::u32string_view batch, DataBuffer& out) override {
    size_t carried = 0;
    while (carried < batch.size() && m_verdicts->carries(batch[carried])) ++carried;
    return carried == 0 ? 0 : m_encoder->encode(batch.substr(0, carried), out);
  }

  void unshift(DataBuffer& out) override { m_encoder->unshift(out); }

  // The copy goes on in the wrapped encoder's state.
  std::unique_ptr<CharEncoder> clone() const override {
    // The verdicts can be shared with the copy because they do not depend on the shift state.
    return std::make_unique<ExactEncoder>(m_encoder->clone(), m_verdicts);
  }

private:
  std::unique_ptr<CharEncoder> m_encoder;
  std::shared_ptr<Verdicts> m_verdicts;
};

}  // namespace

std::unique_ptr<CharDecoder> makeDecoder(int codePage) {
  // Only the choice of case goes by `usualNumber`; the default branch tests and passes on the
  // number as given.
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

// Mac Arabic has a decoder of its own but no case here, so its encoder comes from the default
// branch.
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
  // The flag must be the one that `encoder` was made with, since the verdicts come from trial
  // encoders built with it.
  return std::make_unique<ExactEncoder>(std::move(encoder), Verdicts::of(codePage, writesEucJpExtensions));
}

}  // namespace quorvan
