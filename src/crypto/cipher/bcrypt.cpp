/*
 * Hashes passwords with bcrypt and writes the result as text that also names the version, cost and
 * salt. A new hash starts from a random salt, a check from the setting parsed out of the given
 * text, and both meet in hashWith, which tests cost and salt before the slow work. A stored hash
 * is checked by passing it as the salt text and comparing the result with it.
 */
#include "crypto/cipher/bcrypt.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "crypto/cipher/blowfish.h"
#include "crypto/cipher/pkcs5.h"
#include "crypto/random/quorvan_rand.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr size_t saltSize = 16;
constexpr size_t encodedSaltSize = 22;
constexpr size_t maxKeySize = 72;
// 23 of the 24 bytes are published, as 31 characters after the 22 of the salt.
constexpr size_t publishedHashSize = 23;

// bcrypt's Base64 is the standard one, unpadded and with another alphabet.
constexpr std::string_view standardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view bcryptAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Stops at the first character outside the alphabet.
std::string translate(std::string_view text, std::string_view from, std::string_view to) {
  // The cut also removes padding: in standard Base64, 16 bytes take 22 characters and two `=`.
  std::string result{text.substr(0, text.find_first_not_of(from))};
  for (char& c : result) c = to[from.find(c)];
  return result;
}

std::string encodeBase64(ByteView bytes) {
  return translate(ContentCoding::encodeBase64(bytes), standardAlphabet, bcryptAlphabet);
}

DataBuffer decodeBase64(std::string_view text) {
  return ContentCoding::decodeBase64(translate(text, bcryptAlphabet, standardAlphabet));
}

// `version` points into the text it was taken from, which must outlive this.
struct Setting {
  std::string_view version;  // With both dollar signs.
  int cost;
  DataBuffer salt;
};

std::optional<Setting> parseSetting(std::string_view text, LogBase& log) {
  // Eight characters are enough for the fixed positions read below, even after a four-character
  // version is removed.
  if (text.size() < 8) return log.fail("salt is too short.");
  if (!text.starts_with("$2")) return log.fail("The salt version is invalid.  Must begin with $2");

  const std::string_view version = text.substr(0, text[2] == '$' ? 3 : 4);
  if (version != "$2$" && version != "$2a$" && version != "$2b$") {
    return log.fail("The salt revision version is invalid.  Must equal 'a' or 'b'");
  }

  text.remove_prefix(version.size());
  if (static_cast<uint8_t>(text[2]) > '$') return log.fail("The number of rounds is missing.");
  if (text.size() < 3 + encodedSaltSize) return log.fail("salt is too short..");

  // Anything but two digits counts as cost 0, which hashWith refuses.
  const int cost = isDigit(text[0]) && isDigit(text[1]) ? 10 * (text[0] - '0') + (text[1] - '0') : 0;
  if (log.isVerbose()) log.logDataLong("costFactor", cost);
  return Setting{version, cost, decodeBase64(text.substr(3, encodedSaltSize))};
}

std::array<uint8_t, 24> cryptRaw(ByteView salt, ByteView key, int cost) {
  BlowfishState state;
  state.expandState(salt, key);
  // Each step up in cost doubles the work: 10 means 1,024 turns, and the highest, 31, still fits
  // 32 bits.
  for (uint32_t left = uint32_t{1} << cost; left > 0; --left) {
    state.expand0State(key);
    state.expand0State(salt);
  }

  auto text = zeroExtended<24>(asBytes("OrpheanBeholderScryDoubt"));
  state.encipher64Times(text);
  return text;
}

std::optional<std::string> hashWith(std::string_view password, const Setting& setting, LogBase& log) {
  if (setting.cost < _qvBcrypt::minCost || setting.cost > _qvBcrypt::maxCost)
    return log.fail("Number of rounds must be between 4 and 31 inclusive.");
  // A foreign character cuts the salt text short, and 21 characters hold only 126 bits, so such a
  // salt is caught here.
  if (setting.salt.size() != saltSize) return log.fail("Salt must be 16 bytes.");

  // The first version did not count the terminating zero byte, which is all that an empty password has.
  DataBuffer key = DataBuffer::secure();
  key.append(passwordBytes(password.substr(0, maxKeySize)));
  if (setting.version != "$2$" || key.empty()) key.appendChar(0);

  const auto hash = cryptRaw(setting.salt, key, setting.cost);
  // The cost is written with two digits, as parseSetting reads it back: 4 becomes 04.
  return std::string{setting.version} + (setting.cost < 10 ? "0" : "") + std::to_string(setting.cost) + '$' +
         encodeBase64(setting.salt) + encodeBase64({hash.data(), publishedHashSize});
}

}  // namespace

std::optional<std::string> _qvBcrypt::bcryptHash(std::string_view password, std::string_view version,
                                                 int cost, LogBase& log) {
  Setting setting{version, cost, {}};
  if (!QuorvanRand::appendRandomBytes(saltSize, setting.salt, log)) return std::nullopt;
  return hashWith(password, setting, log);
}

std::optional<std::string> _qvBcrypt::hashPassword(std::string_view password, std::string_view saltText,
                                                   LogBase& log) {
  const auto setting = parseSetting(saltText, log);
  return setting ? hashWith(password, *setting, log) : std::nullopt;
}

}  // namespace quorvan
