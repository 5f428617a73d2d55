// The default alphabet of SMS and its extension table (3GPP TS 23.038), one septet to a byte.
#include "text/convert/char_codec.h"

namespace quorvan {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr size_t kNotFound = std::string_view::npos;

constexpr std::u32string_view kAlphabet =
    U"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\033ÆæßÉ"
    U" !\"#¤%&'()*+,-./0123456789:;<=>?"
    U"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§"
    U"¿abcdefghijklmnopqrstuvwxyzäöñüà";
// A septet is its character's index here, so one character too many or too few would shift the
// codes after it. The escape holds place 0x1B for that reason.
static_assert(kAlphabet.size() == 128);

// These characters are written as the escape and their code.
constexpr std::u32string_view kExtensions = U"\f^{}\\[~]|€";
// Parallel to `kExtensions`: the euro sign is at index 9 in both, so it is written as 0x1B 0x65.
constexpr std::string_view kExtensionCodes = "\x0A\x14\x28\x29\x2F\x3C\x3D\x3E\x40\x65";

// Latin-1 characters that the alphabet lacks, and the plain letters that stand in for them.
constexpr std::u32string_view kAccented = U"ÀÁÂÃÈÊËÌÍÎÏÒÓÔÕÙÚÛÐ×ÝáâãêëíîïðóôõúûýÿÞç";
constexpr std::string_view kPlainLetters = "AAAAEEEIIIIOOOOUUUYYYaaaeeiiioooouuyycc";
static_assert(kAccented.size() == kPlainLetters.size());

class GsmDecoder final : public CharDecoder {
public:
  std::unique_ptr<CharDecoder> clone() const override { return std::make_unique<GsmDecoder>(*this); }

private:
  size_t decode(ByteView bytes, bool, CharSink& sink) override {
    for (size_t position = 0; position < bytes.size(); ++position) {
      const uint8_t byte = bytes[position];
      if (byte >= kAlphabet.size()) {
        sink.reject(bytes.subspan(position, 1));
      } else if (byte != kEscape) {
        sink.put(kAlphabet[byte]);
      } else if (position + 1 < bytes.size()) {
        // Steps over the escape, and the loop's own increment then steps over the code.
        decodeExtension(bytes.subspan(position++, 2), sink);
      } else {
        // An escape that ends the bytes is left out of the count, since its code may still come.
        return position;
      }
    }
    return bytes.size();
  }

  static void decodeExtension(ByteView pair, CharSink& sink) {
    const size_t index = kExtensionCodes.find(static_cast<char>(pair[1]));
    // An unknown code is rejected together with its escape, so it is not read again as a letter.
    index == kNotFound ? sink.reject(pair) : sink.put(kExtensions[index]);
  }
};

class GsmEncoder final : public CharEncoder {
  size_t encode(std::u32string_view batch, DataBuffer& out) override { return encodeEach(batch, out, write); }

  // Writes one or two bytes and moves `to` past them; on false nothing is written.
  static bool write(char32_t character, uint8_t*& to) {
    // The alphabet search would find the escape at 0x1B and write it bare, turning the next septet
    // into an extension code.
    if (character == kEscape) return false;

    // Shortcut for characters whose septet is their own number, such as "A" at 0x41. "@" is 0x40,
    // where the alphabet has "¡", so the search below finds it at 0.
    if (character < kAlphabet.size() && kAlphabet[character] == character) {
      *to++ = static_cast<uint8_t>(character);
    } else if (const size_t septet = kAlphabet.find(character); septet != kNotFound) {
      *to++ = static_cast<uint8_t>(septet);
    } else if (const size_t extension = kExtensions.find(character); extension != kNotFound) {
      *to++ = kEscape;
      *to++ = kExtensionCodes[extension];
    } else if (const size_t accented = kAccented.find(character); accented != kNotFound) {
      *to++ = kPlainLetters[accented];
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<CharDecoder> makeGsmDecoder() {
  return std::make_unique<GsmDecoder>();
}

std::unique_ptr<CharEncoder> makeGsmEncoder() {
  return std::make_unique<GsmEncoder>();
}

}  // namespace quorvan
