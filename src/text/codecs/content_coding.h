#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

// Bytes as printable text, and back. The functions that take a buffer append to it.
class ContentCoding {
public:
  // Lines of fewer than 10 characters are not made; 10 is used instead.
  static constexpr size_t kMimeLineLength = 76;
  static constexpr size_t kPemLineLength = 64;
  static constexpr size_t kMinLineLength = 10;

  // Takes encoded text piece by piece, and stops the encoder by returning false.
  using TextSink = std::function<bool(std::string_view)>;

  // Base64 (RFC 4648)

  static std::string encodeBase64(ByteView bytes);
  static std::string encodeBase64Url(ByteView bytes);
  static std::string encodeBase64UrlUnpadded(ByteView bytes);
  static void appendBase64UrlUnpadded(ByteView bytes, std::string& out);
  static constexpr size_t base64UnpaddedSize(size_t byteCount) { return (byteCount * 4 + 2) / 3; }

  // CR LF after each full line and once more at the end, so text that fills its last line ends in an empty
  // one.
  static std::string encodeBase64Mime(ByteView bytes, size_t lineLength = kMimeLineLength);
  [[nodiscard]] static bool encodeBase64MimeToOutput(ByteView bytes, const TextSink& write,
                                                     size_t lineLength = kMimeLineLength);

  // Decoding cannot fail: it skips foreign characters, needs no padding, and stops at '=' or a zero byte. The
  // URL form reads both alphabets.
  static DataBuffer decodeBase64(std::string_view text);
  static DataBuffer decodeBase64Url(std::string_view text);
  static void decodeBase64(std::string_view text, DataBuffer& out);
  static void decodeBase64Url(std::string_view text, DataBuffer& out);

  // The standard alphabet in whole groups, with canonical padding and nothing after it, as the encoder writes
  // it; white space between symbols is passed over. Null for any other text.
  static std::optional<DataBuffer> decodeBase64Exact(std::string_view text);

  // Whether there are only symbols, '=' and white space. The UTF-16LE form passes over a first unit, the
  // mark.
  static bool isBase64(std::string_view text);
  static bool isBase64Utf16(ByteView utf16);

  // The same, roughly: up to the first '=', only white space and the bytes from '+' to 'z'.
  static bool looksLikeBase64(std::string_view text);

  // The other alphabets. A decoder that fails has appended nothing.

  static std::string encodeBase32(ByteView bytes);
  [[nodiscard]] static bool decodeBase32(std::string_view text, DataBuffer& out, LogBase& log);

  // The Bitcoin alphabet, without a checksum.
  static std::string encodeBase58(ByteView bytes);
  [[nodiscard]] static bool decodeBase58(std::string_view text, DataBuffer& out, LogBase& log);

  // Written without "<~" and "~>", and read with or without them.
  static std::string encodeAscii85(ByteView bytes);
  [[nodiscard]] static bool decodeAscii85(std::string_view text, DataBuffer& out, LogBase& log);

  // 43 symbols that survive EDIFACT's character set A.
  static std::string encodeEda(ByteView bytes);
  static void decodeEda(std::string_view text, DataBuffer& out);

  // Skips white space and fails on anything else that is no digit. core/hex.h has the encoders.
  [[nodiscard]] static bool decodeHex(std::string_view text, DataBuffer& out, LogBase& log);

  // One unsigned big-endian number, so leading zero bytes are lost. Reading stops at the first non-digit.
  static std::string encodeDecimal(ByteView bytes);
  static void decodeDecimal(std::string_view text, DataBuffer& out);

  // "1,2,255"
  static std::string encodeDecimalList(ByteView bytes);
  [[nodiscard]] static bool decodeDecimalList(std::string_view text, DataBuffer& out, LogBase& log);

  // Quoted-printable (RFC 2045, section 6.7)

  // CR LF stays a line break. A '.' or "From " that starts a line is protected from mail transports.
  static std::string encodeQuotedPrintable(ByteView bytes, size_t lineLength = kMimeLineLength);
  [[nodiscard]] static bool encodeQuotedPrintableToOutput(ByteView bytes, const TextSink& write,
                                                          size_t lineLength = kMimeLineLength);

  // Escapes white space, line breaks and ';' too, as DKIM tags need it.
  static std::string encodeQuotedPrintableStrict(ByteView bytes, size_t lineLength = kMimeLineLength);

  // Some mailers write a UTF-16 unit as "=00", four digits and ';'. `Rewrite` makes an HTML reference of it.
  enum class NumericReferences { Ignore, Rewrite };

  // Malformed escapes are copied, a bare LF becomes CR LF, and a zero byte ends the text.
  static DataBuffer decodeQuotedPrintable(std::string_view text,
                                          NumericReferences = NumericReferences::Ignore);
  static void decodeQuotedPrintable(std::string_view text, DataBuffer& out,
                                    NumericReferences = NumericReferences::Ignore);

  // Decodes "=XX" and drops all white space.
  static DataBuffer decodeHexEscapes(std::string_view text);

  // Encoded words (RFC 2047). The bytes are already in the named charset, and no bytes give no word.

  // In a list of addresses a comma would end the word.
  enum class Commas { Keep, Escape };

  // The text inside a Q word.
  static std::string encodeQ(ByteView bytes, Commas commas = Commas::Keep);
  static DataBuffer decodeQ(std::string_view text);

  // The label that a word written with this charset name carries: "utf-8" for no name.
  static std::string_view wordLabel(std::string_view charset);
  static std::string encodeQEncodedWord(ByteView bytes, std::string_view charset,
                                        Commas commas = Commas::Keep);
  static std::string encodeBEncodedWord(ByteView bytes, std::string_view charset);

  // B or Q, as is customary for the charset. A value that already holds encoded words is left alone.
  static std::string encodeEncodedWord(ByteView bytes, std::string_view charset,
                                       Commas commas = Commas::Keep);

  // A header value, which with `fold` becomes several words on lines of their own if it is long. Blanks alone
  // stay as they are, and in the B form so does plain ASCII. Code page 0 or no name means UTF-8.
  static std::string encodeQEncodedWordFolded(ByteView bytes, bool fold, int codePage,
                                              std::string_view charset, Commas commas = Commas::Keep);
  static std::string encodeBEncodedWordFolded(ByteView bytes, bool fold, int codePage,
                                              std::string_view charset);

  // The text with each word replaced: by its bytes, or by its characters in UTF-8. White space between two
  // words goes, and a malformed word stays as it is.
  static DataBuffer decodeEncodedWords(std::string_view text);
  static std::string QB_DecodeToUtf8(std::string_view text, LogBase& log);
  // Whether decoded text, written as it stands, would be read as another: it holds what reads as an encoded
  // word. Such text is written in words of its own, so that it is decoded once.
  static bool readsAsOtherText(std::string_view text);

  // Parameter values (RFC 2231)

  struct StarDecoded {
    std::string charset;  // In lower case; empty if the value names none.
    std::string text;     // UTF-8.
    bool exact = true;    // Every byte was text in the charset; where not, each such sequence is a U+FFFD.
  };

  // Reads charset'language'text, or bare text in the default charset (UTF-8 if that is empty).
  static StarDecoded decodeStarEncoded(std::string_view value, std::string_view defaultCharset, LogBase& log);
};

}  // namespace quorvan
