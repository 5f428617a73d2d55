// MACs, and the one-time passwords of RFC 4226 and RFC 6238.
#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "core/numbers.h"
#include "crypto/cipher/poly1305.h"
#include "crypto/hash/hmac.h"
#include "pki/crypt2/cls_crypt2.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

using Counter = std::array<uint8_t, 8>;

// Carries what Hotp and Totp hand to oneTimePassword besides the secret and the counter.
// Out-of-range numbers are allowed, as they are dealt with there. hashAlg is a view, so the
// caller's string must outlive the call.
struct OtpFormat {
  int numDigits;
  int truncOffset;  // Dynamic truncation unless it lies inside the MAC.
  std::string_view hashAlg;
};

// Makes the password for both Hotp and Totp, which differ in how they arrive at the counter. The
// counter is MACed with the decoded secret, four bytes of the MAC are read as a number, and the
// last decimal digits of that number are the password.
ClsCrypt2::Text oneTimePassword(std::string_view secret, std::string_view secretEncoding,
                                const Counter& counter, const OtpFormat& format, LogBase& log) {
  // Secure, because it receives the decoded secret.
  DataBuffer key = DataBuffer::secure();
  if (!_clsEncode{secretEncoding}.decode(secret, key, log))
    return log.fail("Failed to properly decode the secret.", "secretEnc", secretEncoding);

  const std::optional<HashId> hash = _qvHash::hashIdNamed(format.hashAlg, log);
  if (!hash) return std::nullopt;
  if (log.isVerbose()) log.logDataLong("hashAlgId", static_cast<int>(*hash));
  const auto mac = Hmac::doHMAC(counter, key, *hash);
  if (!mac) return log.fail("HMAC failed.");

  const int size = static_cast<int>(mac->size());
  // With the 20-byte MAC of SHA-1, the offsets 0 to 15 are taken as given. A negative one, or one
  // from 16 up, selects dynamic truncation.
  const bool isFixed = format.truncOffset >= 0 && format.truncOffset < size - 4;
  // Dynamic truncation takes the low four bits of the last byte: 0x5a gives offset 10, so bytes 10
  // to 13 are read.
  const int offset = isFixed ? format.truncOffset : mac->view().back() & 0x0f;
  // A dynamic offset can be as high as 15 and then needs 19 bytes. With the 16-byte MAC of MD5,
  // offset 12 still fits and 13 does not, so success depends on the MAC itself.
  if (offset + 4 > size) return log.fail("The hash is too short for dynamic truncation.");

  const size_t digits = std::clamp(format.numDigits, 1, 8);
  // The mask drops the top bit, leaving a number of 31 bits. The text must have at least as many
  // characters as digits asks for, or the subtraction in the next line would wrap round.
  const std::string number = uintToStr(loadBe32(mac->data() + offset) & 0x7fffffff, 10, digits);
  // Keeping the end of the text is the remainder by a power of ten with its leading zeros intact:
  // 1284755224 with six digits gives 755224.
  return number.substr(number.size() - digits);
}

}  // namespace

bool ClsCrypt2::SetMacKeyBytes(ByteView key) {
  MethodFrame call{*this, "SetMacKeyBytes"};
  return call.finish(setMacKey(DataBuffer{key}));
}

bool ClsCrypt2::SetMacKeyEncoded(const XString& key, const XString& encoding) {
  MethodFrame call{*this, "SetMacKeyEncoded"};
  return call.finish(setMacKey(decodeAs(encoding, key, call.log())));
}

bool ClsCrypt2::SetMacKeyString(const XString& key) {
  MethodFrame call{*this, "SetMacKeyString"};
  return call.finish(setMacKey(fromText(key, call.log())));
}

ClsCrypt2::Bytes ClsCrypt2::MacBytes(ByteView data) {
  MethodFrame call{*this, "MacBytes"};
  return call.finish(mac(lent(data), call.log()));
}

ClsCrypt2::Text ClsCrypt2::MacBytesENC(ByteView data) {
  MethodFrame call{*this, "MacBytesENC"};
  return call.finish(toEncoded(mac(lent(data), call.log())));
}

ClsCrypt2::Bytes ClsCrypt2::MacString(const XString& text) {
  MethodFrame call{*this, "MacString"};
  return call.finish(mac(fromText(text, call.log()), call.log()));
}

ClsCrypt2::Text ClsCrypt2::MacStringENC(const XString& text) {
  MethodFrame call{*this, "MacStringENC"};
  call.log().logData("charset", m_charset);
  return call.finish(toEncoded(mac(fromText(text, call.log()), call.log())));
}

ClsCrypt2::Text ClsCrypt2::MacBdENC(const ClsBinData& data) {
  MethodFrame call{*this, "MacBdENC"};
  return call.finish(toEncoded(mac(lent(data.data()), call.log())));
}

ClsCrypt2::Text ClsCrypt2::Hotp(const XString& secret, const XString& secretEncoding,
                                const XString& counterHex, int numDigits, int truncOffset,
                                const XString& hashAlg) {
  MethodFrame call{*this, "Hotp"};
  Counter counter{};
  DataBuffer given;
  if (!ContentCoding::decodeHex(counterHex, given, call.log()) || given.size() > counter.size()) {
    return call.fail("counterHex must be 8 bytes in size, such as 000000001234");
  }

  // Aligned to the right of the zeroed array, so a short counter keeps its big-endian value:
  // "1234" becomes 00 00 00 00 00 00 12 34.
  copyBytes(given, counter.data() + counter.size() - given.size());
  return call.finish(
      oneTimePassword(secret, secretEncoding, counter, {numDigits, truncOffset, hashAlg}, call.log()));
}

ClsCrypt2::Text ClsCrypt2::Totp(const XString& secret, const XString& secretEncoding,
                                const XString& startTime, const XString& currentTime, int timeStep,
                                int numDigits, int truncOffset, const XString& hashAlg) {
  MethodFrame call{*this, "Totp"};
  const int64_t givenStart = parseInt64(startTime);
  const int64_t start = std::max<int64_t>(givenStart, 0);
  // Blank text stands for the clock, whose microseconds are cut to whole seconds.
  const int64_t now =
      trimmed(currentTime).empty() ? platform::unixTimeMicroseconds() / 1'000'000 : parseInt64(currentTime);

  // A start before 1970 counts from 1970, a step below one second counts as one, and a time before the
  // start (or before 1970) as the start: the counter is never negative and no step divides by zero.
  if (givenStart < 0) call.log().logInfo("The start time is before 1970; a start time of 0 is used.");
  if (timeStep < 1) call.log().logInfo("The time step is below 1 second; a step of 1 second is used.");
  if (now < start) call.log().logInfo("The time is before the start time; the counter is 0.");
  // Needs no initial value, as the next line writes all eight bytes.
  Counter counter;
  // Counts the whole steps since the start: with start 0 and a step of 30, time 59 gives 1 and
  // time 60 gives 2.
  storeBe64(counter.data(), (std::max(now, start) - start) / std::max(timeStep, 1));
  call.log().logDataHex("counterHex", counter);
  return call.finish(
      oneTimePassword(secret, secretEncoding, counter, {numDigits, truncOffset, hashAlg}, call.log()));
}

bool ClsCrypt2::setMacKey(Bytes key) {
  // Bytes that could not be decoded leave the old key in place. Moving the value out does not
  // empty the optional, so has_value() in the next line still tells the outcome.
  if (key) m_macKey = std::move(*key);
  return key.has_value();
}

// HMAC is what remains when neither UMAC nor Poly1305 is selected. The hash setting is looked up
// for HMAC alone, so an unavailable hash does not stop Poly1305.
ClsCrypt2::Bytes ClsCrypt2::mac(const Bytes& data, LogBase& log) const {
  if (!data) return std::nullopt;
  if (m_mac == MacId::Umac) return log.fail("UMAC is not available.");
  if (m_mac == MacId::Poly1305) {
    // The size is tested at use, because setMacKey takes a key of any length and does not look at
    // the selected MAC.
    if (m_macKey.size() != _qvPoly1305::keySize)
      return log.fail("Poly1305 mac key must be 32 bytes (256 bits)");
    return DataBuffer{_qvPoly1305::poly1305Auth(m_macKey, *data)};
  }

  const std::optional<HashId> hash = m_hash.id(log);
  if (!hash) return std::nullopt;
  const auto result = Hmac::doHMAC(*data, m_macKey, *hash);
  if (!result) return log.fail("HMAC failed.", "hashAlg", _qvHash::hashName(*hash));
  return DataBuffer{*result};
}

}  // namespace quorvan
