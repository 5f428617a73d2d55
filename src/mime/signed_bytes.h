#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quorvan {

class DataBuffer;
class LogBase;
class MimeMessage2;

// What a writing changes in the bytes that a signature covers, and the carried messages written again
// around them: what the e-mail writer shares with the readers of carried messages.
namespace signed_bytes {

// The value of tag `name` in a DKIM-Signature or DomainKey-Signature field, its folding whitespace taken
// out, or none where the field has no such tag.
std::optional<std::string> dkimTag(std::string_view value, std::string_view name);

// Whether a DKIM-Signature field's tags count none of the body: "l=0" (RFC 6376, section 3.5).
bool countsNoBody(std::string_view value);

// Whether the body holds a NUL, which no writing of lines carries.
bool hasNul(const DataBuffer& body);

// A leaf whose body is data, neither text nor a message, in a transfer encoding of lines or none: a text
// result cannot carry its 8-bit bytes as they are.
bool isDataInTextResult(std::string_view type, std::string_view encoding);

// Whether a transfer encoding gives back every byte of a body, whatever it holds.
bool carriesAnyByte(std::string_view transferEncoding);

// Whether `message`, written with every line ending in CR LF, would change the signed content of a
// multipart/signed in it, at any depth of carried messages (a CR alone, or an LF alone among lines of CR LF).
bool signedContentChangedByCrLfLines(ByteView message, size_t depth = 0);

// `depth` is that of the message as it is carried; none for the entity that is written, whose carried
// messages lie at depth 0, as those of an e-mail do.
// `covered` says that a signature around the message covers its bytes.
std::optional<std::string> rewriteBinaryParts(ByteView message, std::optional<size_t> depth, bool* tooDeep,
                                              bool covered = false);

// What, in signed bytes, a writing or a transport would change: a CR or LF alone and a NUL, which the
// writers of bytes make CR LF and put in base64; a line longer than the 998 bytes that SMTP DATA carries
// (RFC 5321, section 4.5.3.1.6), which a relay breaks; 8-bit bytes, which a 7-bit writing changes.
struct Unfit {
  bool nul = false;
  bool length = false;
  bool eightBit = false;
};

constexpr Unfit kChangedByLineEnds{.nul = true};
constexpr Unfit kUnfitForData{.nul = true, .length = true};
constexpr Unfit kUnfitForSevenBitData{.nul = true, .length = true, .eightBit = true};

// Whether a DKIM or DomainKey signature in the header of `message` covers its body: present, and not one
// that plainly counts none of it (l=0) where that leaves the body free.
bool signsItsBody(const MimeMessage2& message, LogBase& log);

// Whether the text holds a CR that no LF follows.
bool holdsLoneCr(std::string_view text);

// What of that the bytes hold, in words for a log line. A DKIM or DomainKey signature reads an LF alone as
// CR LF, as its verifiers do (`lfEndsLines`), so that only a CR alone is changed under it.
// `bytesNotLines` says whether a body is data or text in UTF-16 or UTF-32 outside a transfer encoding; where
// it is not given, `text` is an entity, read for such parts.
std::optional<std::string_view> unfitIn(std::string_view text, const Unfit& unfit, bool lfEndsLines = false,
                                        std::optional<bool> bytesNotLines = std::nullopt);

// What in the bytes of a carried message at `depth` a signature covers that `unfit` finds: the whole
// message under a DKIM or DomainKey signature in its header, the signed content of a multipart/signed
// (its frames and those of the multipart around it are no signed bytes), the body of an opaque signed-data
// entity that comes in no transfer encoding, at any depth below, and the same in a message that it carries as
// lines. A message that holds nothing `unfit` finds goes as it came, whatever it carries, so a signature
// there stands. `headerOnly`: only what a signature in the header of a message, at any depth, covers.
std::optional<std::string_view> carriesSignatureAtAnyDepth(ByteView message, size_t depth, const Unfit& unfit,
                                                           bool headerOnly = false);

// A carried message written again with every leaf that came under no Content-Type and holds 8-bit text
// typed text/plain, with the text and label of `Email2::labelOfUnlabelledBytes`, and quoted-printable, at
// any depth, as the top level writes such text. A signed message is kept as it came. Nothing when nothing
// changed.
std::optional<std::string> rewriteUnlabelledText(ByteView message, size_t depth, bool* tooDeep);

}  // namespace signed_bytes

// The lines that a transport carries: a store of lines takes any length, SMTP DATA 998 bytes.
enum class LineLimit { None, Smtp };

// What MIME bytes hold, at any depth, attached messages included, that a transport of lines does not carry as
// it was signed, in words for a log line: a CR or LF alone among lines that end in CR LF in a part's signed
// bytes, a CR alone among them in the message or an attached one under a DKIM or DomainKey signature (which
// reads an LF alone as CR LF), or in either a line longer than SMTP allows. None where they hold nothing of
// that.
std::optional<std::string_view> signedBytesUnfitForLines(ByteView message, LineLimit limit, size_t depth = 0);

}  // namespace quorvan
