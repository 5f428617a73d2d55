// Encodings, charsets and small utilities.
#include "core/ascii.h"
#include "crypto/random/quorvan_rand.h"
#include "files/fs/file_sys.h"
#include "pki/crypt2/cls_crypt2.h"
#include "runtime/method_frame.h"
#include "text/convert/charset_naming.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

// Bounds the buffer that a caller's number can make `EncodeInt` allocate.
constexpr int maxIntegerSize = 1'000'000;

// Uuencoded text opens with a line such as "begin 644 name", so its encoder needs a mode and a
// file name that other encodings have no place for.
void copyUuHeader(const _clsEncode& from, _clsEncode& to) {
  to.setUuMode(from.getUuMode());
  to.setUuFilename(from.getUuFilename());
}

}  // namespace

ClsCrypt2::Text ClsCrypt2::Encode(ByteView data, const XString& encoding) {
  MethodFrame call{*this, "Encode"};
  return call.finish(Text{inheritingEncoder(encoding).encode(data)});
}

ClsCrypt2::Bytes ClsCrypt2::Decode(const XString& encodedText, const XString& encoding) {
  MethodFrame call{*this, "Decode"};
  _clsEncode decoder = inheritingEncoder(encoding);
  Bytes bytes = decoder.decode(encodedText, call.log());
  // Decoding may have read a new mode and file name from the text; they are copied back so that
  // the properties show them. A failed decode leaves the properties alone.
  if (bytes && m_encoding.getEncodingCode() == Encoding::Uu) copyUuHeader(decoder, m_encoding);
  return call.finish(std::move(bytes));
}

ClsCrypt2::Text ClsCrypt2::EncodeString(const XString& text, const XString& charset,
                                        const XString& encoding) {
  MethodFrame call{*this, "EncodeString"};
  _clsEncode encoder{encoding};
  // A fresh encoder knows nothing of the object's mode and file name, so they are copied before
  // encoding starts.
  copyUuHeader(m_encoding, encoder);
  auto encoded = encoder.encodeString(text, charset);
  if (!encoded) {
    (void)call.log().fail("The text has characters that the charset lacks.", "charset", charset);
    return call.fail();
  }
  return call.finish(Text{XString{std::move(*encoded)}});
}

ClsCrypt2::Text ClsCrypt2::DecodeString(const XString& encodedText, const XString& charset,
                                        const XString& encoding) {
  MethodFrame call{*this, "DecodeString"};
  _clsEncode decoder{encoding};
  Text text = decoder.decodeString(encodedText, charset, call.log());
  copyUuHeader(decoder, m_encoding);
  return call.finish(std::move(text));
}

ClsCrypt2::Text ClsCrypt2::ReEncode(const XString& encodedData, const XString& fromEncoding,
                                    const XString& toEncoding) {
  MethodFrame call{*this, "ReEncode"};
  // Both ends use encoders made just for this call, so `EncodingMode` is not involved. If decoding
  // fails, `encodeAs` passes the failure on.
  return call.finish(encodeAs(toEncoding, decodeAs(fromEncoding, encodedData, call.log())));
}

ClsCrypt2::Text ClsCrypt2::EncodeInt(int value, int numBytes, bool littleEndian, const XString& encoding) {
  MethodFrame call{*this, "EncodeInt"};
  if (numBytes < 1 || numBytes > maxIntegerSize) {
    call.log().logError("Invalid number of bytes");
    call.log().logDataLong("numBytes", numBytes);
    return call.fail();
  }

  DataBuffer bytes;
  // Little-endian order puts the low bytes first, so shortening the buffer drops the high ones.
  // For 258 in two bytes that leaves 02 01, and the reversal below makes it 01 02 for big-endian.
  // A value too large for `numBytes` loses its upper part without an error: 65538 in two bytes
  // becomes 02 00.
  storeLe32(bytes.extend(4).data(), value);
  bytes.resize(numBytes);
  if (!littleEndian) std::reverse(bytes.begin(), bytes.end());
  return call.finish(Text{inheritingEncoder(encoding).encode(bytes)});
}

ClsCrypt2::Text ClsCrypt2::BytesToString(ByteView data, const XString& charset) {
  MethodFrame call{*this, "BytesToString"};
  // An unknown name is only logged here; the conversion below is still tried and decides whether
  // the call succeeds.
  if (CharsetNaming::charsetToCodePage(charset) == 0) {
    call.log().logError("Unrecognized fromCharset");
    call.log().logData("charsetName", charset);
  }

  XString text;
  // No name is the ANSI code page, in which `StringToBytes` writes.
  if (!appendWholeNamedText(data, charset.view(), codePageOrUtf8(charset, codepage::kAnsi), text)) {
    (void)call.log().fail("The bytes are not all text in the charset.", "charset", charset);
    return call.fail();
  }
  return call.finish(Text{std::move(text)});
}

ClsCrypt2::Bytes ClsCrypt2::StringToBytes(const XString& text, const XString& charset) {
  MethodFrame call{*this, "StringToBytes"};
  DataBuffer bytes;
  if (!text.getConvertedByName(charset, bytes)) {
    (void)call.log().fail("The text has characters that the charset lacks.", "charset", charset);
    return call.fail();
  }
  return call.finish(Bytes{std::move(bytes)});
}

DataBuffer ClsCrypt2::ByteSwap4321(ByteView data) {
  MethodFrame call{*this, "ByteSwap4321"};
  DataBuffer swapped{data};
  // Each group of four is reversed on its own, and a shorter group at the end is reversed within
  // itself: 01 02 03 04 05 06 becomes 04 03 02 01 06 05.
  for (size_t at = 0; at < swapped.size(); at += 4)
    std::reverse(swapped.begin() + at, swapped.begin() + std::min(at + 4, swapped.size()));
  return swapped;
}

XString ClsCrypt2::TrimEndingWith(const XString& text, const XString& ending) {
  MethodFrame call{*this, "TrimEndingWith"};
  // The ending is removed as often as it occurs: "a,,," without "," is "a". An empty ending has to
  // be ruled out, because every text ends with it and the loop would never finish.
  std::string_view rest = text;
  while (!ending.isEmpty() && rest.ends_with(ending.view())) rest.remove_suffix(ending.getSizeUtf8());
  return rest;
}

ClsCrypt2::Bytes ClsCrypt2::ReadFile(const XString& path) {
  MethodFrame call{*this, "ReadFile"};
  return call.finish(FileSys::readEntireFile(path, call.log()));
}

bool ClsCrypt2::WriteFile(const XString& path, ByteView data) {
  MethodFrame call{*this, "WriteFile"};
  return call.finish(FileSys::writeEntireFile(path, data, call.log()));
}

ClsCrypt2::Text ClsCrypt2::GenerateUuid() {
  MethodFrame call{*this, "GenerateUuid"};
  return call.finish(QuorvanUuid::generateRandomUuid());
}

ClsCrypt2::Text ClsCrypt2::GenRandomBytesENC(int numBytes) {
  MethodFrame call{*this, "GenRandomBytesENC"};
  // Zero is allowed and asks for no random bytes; only negative counts are refused.
  if (numBytes < 0) return call.fail("Invalid number of bytes");

  DataBuffer bytes = DataBuffer::secure();
  if (!QuorvanRand::appendRandomBytes(numBytes, bytes, call.log())) return call.fail();
  return call.finish(Text{m_encoding.encode(bytes)});
}

_clsEncode ClsCrypt2::inheritingEncoder(std::string_view encoding) const {
  _clsEncode encoder{encoding};
  // Limited to uu as the object's own encoding; otherwise the new encoder keeps its default mode
  // and file name, even if the named encoding is uu.
  if (m_encoding.getEncodingCode() == Encoding::Uu) copyUuHeader(m_encoding, encoder);
  return encoder;
}

// Fails if the text can't be written in `Charset`, and the empty optional then stops the operation
// that was to use the bytes.
ClsCrypt2::Bytes ClsCrypt2::fromText(std::string_view text, LogBase& log) const {
  return stringToCharsetBytes(m_charset, text, log);
}

// Base64 skips what it does not know, so text without any byte in it counts as undecodable too.
ClsCrypt2::Bytes ClsCrypt2::fromEncoded(std::string_view text, LogBase& log) {
  Bytes bytes = m_encoding.decode(text, log);
  // Bytes that decode to nothing are accepted in two cases: the text is blank, or it is exactly
  // what the encoding writes for no data. In Base64, "!!!!" is neither, so it is an error and not
  // an empty input.
  if (bytes && (!bytes->empty() || trimmed(text).empty() || text == m_encoding.encode({}))) return bytes;

  log.logError("Input string does not conform to EncodingMode");
  m_encoding.logEncodingMode(log);
  return std::nullopt;
}

ClsCrypt2::Text ClsCrypt2::toText(const Bytes& bytes, LogBase& log) const {
  if (!bytes) return std::nullopt;

  // Bytes that are not all text in `Charset` fail, rather than come back as other text.
  return charsetBytesToText(m_charset, *bytes, log);
}

ClsCrypt2::Text ClsCrypt2::toEncoded(const Bytes& bytes) const {
  if (!bytes) return std::nullopt;
  // An empty buffer is still encoded, so a successful operation without output differs from a
  // failed one.
  return m_encoding.encode(*bytes);
}

ClsCrypt2::Bytes ClsCrypt2::lent(ByteView bytes) {
  // Builds a buffer inside the optional first, so that even an empty view gives a present value
  // and is not taken for a failure.
  Bytes buffer{std::in_place};
  buffer->borrowData(bytes);
  return buffer;
}

ClsCrypt2::Bytes ClsCrypt2::decodeAs(std::string_view encoding, std::string_view text, LogBase& log) {
  DataBuffer bytes = DataBuffer::secure();
  // Bytes decoded before an error are dropped with the buffer, so callers never see a partial
  // result.
  if (!_clsEncode{encoding}.decode(text, bytes, log)) return std::nullopt;
  return bytes;
}

ClsCrypt2::Text ClsCrypt2::encodeAs(std::string_view encoding, const Bytes& bytes) {
  if (!bytes) return std::nullopt;
  return _clsEncode{encoding}.encode(*bytes);
}

}  // namespace quorvan
