#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "text/convert/code_page.h"
#include "text/convert/error_policy.h"

namespace quorvan {

class LogBase;

// Converts whole texts between charsets. Each conversion appends to `out`, which must not hold the input, and
// returns false if a code page cannot be converted at all or the target lacks a character (the rest is still
// converted). Invalid input as a rule only shows in `hadInvalidInput`.
//
// The source's byte-order mark decides the byte order and is removed. When the two code pages are the same,
// or one is 0, the input is copied as it is.
class EncodingConvert {
public:
  explicit EncodingConvert(ErrorPolicy policy = {}) : m_policy{std::move(policy)} {}

  bool EncConvert(int fromCodePage, int toCodePage, ByteView bytes, DataBuffer& out, LogBase& log);
  // As EncConvert from UTF-8, for text rather than bytes that came in: a U+FEFF that begins it is a
  // character, which is written, not a mark to remove.
  bool EncConvertText(int toCodePage, std::string_view text, DataBuffer& out, LogBase& log);
  // The same for text held in another charset (for a Unicode form, UTF-16 or UTF-32 of a declared byte
  // order).
  bool EncConvertText(int fromCodePage, int toCodePage, ByteView text, DataBuffer& out, LogBase& log);

  // An unknown name means UTF-8.
  bool EncConvertFromCharset(std::string_view fromCharset, int toCodePage, ByteView bytes, DataBuffer& out,
                             LogBase& log);
  bool EncConvertToCharset(int fromCodePage, std::string_view toCharset, ByteView bytes, DataBuffer& out,
                           LogBase& log);

  // Fails for an unknown name.
  bool EncConvertCharsets(std::string_view fromCharset, std::string_view toCharset, ByteView bytes,
                          DataBuffer& out, LogBase& log);

  // These start with the target's byte-order mark (none for a code page that has none), and then convert
  // the bytes as text: a U+FEFF that begins UTF-8 is a character after the mark.
  bool EncConvertWithBom(int fromCodePage, int toCodePage, ByteView bytes, DataBuffer& out, LogBase& log);
  bool EncConvertToCharsetWithBom(int fromCodePage, std::string_view toCharset, ByteView bytes,
                                  DataBuffer& out, LogBase& log);

  // Whether the last conversion met invalid bytes, or a character that the target lacks.
  bool hadInvalidInput() const { return m_hadInvalidInput; }

private:
  bool convert(int fromCodePage, int toCodePage, ByteView bytes, DataBuffer& out, LogBase& log, bool isText);

  ErrorPolicy m_policy;
  bool m_hadInvalidInput = false;
};

// For text that is read leniently in windows-1252, or in ISO-8859-1 as it is read: the five bytes that
// windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) are the control characters of the same
// numbers, as browsers read them, so that no byte is lost and ISO-8859-1 writes them back. A strict reading,
// which takes the default policy, still counts them as invalid.
inline ErrorPolicy keepingEveryByte() {
  return ErrorPolicy{.action = ErrorAction::Widen};
}

// Between the library's UTF-8 text and the bytes of a charset, for callers that have no use for a verdict:
// what cannot be converted is dropped. A name is read as `_qvCharset` reads it, an unknown one means UTF-8,
// and no byte-order mark is added.
DataBuffer textToBytes(std::string_view text, int codePage);
DataBuffer textToBytes(std::string_view text, std::string_view charset);
std::string bytesToText(ByteView bytes, int codePage);
std::string bytesToText(ByteView bytes, std::string_view charset);

// As those, but whole or not at all: where the code page lacks a character of the text (one that it would
// write as a look-alike included), or the bytes are not all text in it, nothing is returned and the log
// names the charset and the first character, or the offset and value of the first byte, that does not go.
std::optional<DataBuffer> wholeTextToBytes(std::string_view text, int codePage, LogBase& log);
// `leadIsText`: the bytes were written from text with no mark before it, and a U+FEFF that begins them is
// its first character.
std::optional<std::string> wholeBytesToText(ByteView bytes, int codePage, LogBase& log,
                                            bool leadIsText = false);
// Whether the bytes are all text in the charset that `label` names, as a reader of what is so labelled reads
// them; where not, the log names the charset and the first byte that is none. A label that names no charset
// with a converter here cannot be judged, and passes.
bool isTextUnderLabel(ByteView bytes, std::string_view label, LogBase& log);
// Logs the offset at which the first sequence starts that is no text in the code page (UTF-8 for none), and
// the byte there; nothing for bytes that are all text in it, or a code page that no converter reads.
void logFirstInvalid(ByteView bytes, int codePage, LogBase& log);

// Whether the bytes, read in the code page, are the text again: false where the writer put a look-alike for a
// character that the code page lacks, and where the readers of the code page's label do not read the bytes.
bool readsBackAs(ByteView bytes, int codePage, std::string_view text);

// Text to be shown, as mail and web readers show it: each sequence that is not text in the code page reads as
// U+FFFD, and the rest as it is. A byte-order mark at the start goes, as in `bytesToText`. Nothing where the
// code page cannot be read.
std::optional<std::string> bytesToShownText(ByteView bytes, int codePage);

// Whether text can be converted into and out of the code page. Some that have a name cannot.
bool isConvertible(int codePage);

// Whether all of the bytes are valid text in the code page. With `leadIsText` they begin with the text, no
// mark before it, as `StreamConverter::Mode::Text` reads them: a U+FEFF first is a character, and the bytes
// of a mark of the other byte order are a character in the declared one.
bool conformsTo(int codePage, ByteView bytes, bool leadIsText = false);

// UTF-8 bytes as text: as they are, except that what the decoder reads but that is not UTF-8 text as it
// stands (a whole pair of encoded surrogates) is written in the ordinary form. Bytes that are not UTF-8 at
// all are kept as they are, for the caller's check to refuse.
DataBuffer asUtf8Text(ByteView bytes);
// UTF-8 bytes read whole as `conformsTo` reads them: their text, in the ordinary form as `asUtf8Text` writes
// it, or nothing when they are not all UTF-8. Members that take bytes as UTF-8 text where they are ask this,
// or `conformsTo`, rather than `isUtf8Text`, so that every one of them reads the same bytes alike.
std::optional<std::string> utf8TextOf(ByteView bytes);
// The offset of the first byte that `utf8TextOf` does not read as part of a character, or the size of the
// bytes.
size_t firstByteNotUtf8Text(ByteView bytes);

}  // namespace quorvan
