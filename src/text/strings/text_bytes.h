// Between text and bytes as the arguments of the API name it. The members of XString and DataBuffer that
// convert are adapters round these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "core/xstring.h"
#include "text/convert/code_page.h"

namespace quorvan {

// Whether the name is one that no converter knows, so that no text can be written or read in it.
bool namesUnknownCharset(std::string_view charset);
// As `namesUnknownCharset`, with a log line that names the charset when it is unknown: the check of the
// members that resolve a name by themselves.
bool refusesUnknownCharset(std::string_view charset, LogBase& log);
// The code page of a name; `unnamed` for an empty one (blanks and quotes alone are none), and UTF-8 for a
// known name without a code page of its own. For a name that no converter knows, a code page that none has,
// so that every conversion in it fails.
int codePageOrUtf8(std::string_view charset, int unnamed = codepage::kUtf8);
// The code page of a name, `unnamed` for an empty one; none for a name that no converter knows, in which no
// text can be written or read.
std::optional<int> knownCodePage(std::string_view charset, int unnamed = codepage::kUtf8);
// The name as `codePageOrUtf8` reads it, for the functions that take a name: "utf-8" where it is empty.
std::string_view charsetOrUtf8(std::string_view charset);

// False when the code page lacks a character, or would write one that looks like it; the rest is still
// appended. The number of a binary-to-text
// encoding decodes the text instead.
bool appendTextAsBytes(std::string_view text, int codePage, DataBuffer& out, bool withBom = false);

// Whether bytes in the code page of the charset `name`, written with no mark, begin with U+FEFF, or with
// U+FFFE in UTF-16, under a name of UTF-16 or UTF-32 that does not say the byte order ("utf-16", "utf-32",
// "unicode"): readers of such a name take it for a mark, so one goes before it.
bool needsMarkBefore(std::string_view name, int codePage, ByteView bytes);
// As `appendTextAsBytes`, for the code page of the charset `name`, with a mark before the text where
// `needsMarkBefore` says so and none was asked for.
bool appendNamedTextAsBytes(std::string_view text, std::string_view name, int codePage, DataBuffer& out,
                            bool withBom = false);

// False for a code page that cannot be converted. The text is that of every byte: NULs at the end are
// characters of it, as they are of the text that was converted to these bytes.
bool appendBytesAsText(ByteView bytes, int codePage, XString& out);
// As `appendBytesAsText`, for the code page of the charset `name`. Under a name that says the byte order
// ("utf-16le", "utf-32be") the bytes have no mark: a U+FEFF first is a character. Other names skip the mark.
bool appendNamedBytesAsText(ByteView bytes, std::string_view name, int codePage, XString& out);

// Whether every byte is text in the code page of the charset `name`, read as `appendNamedBytesAsText` reads
// them: under a name that says the byte order, a mark of either order is a character.
bool conformsToNamed(ByteView bytes, std::string_view name, int codePage);

// As `appendBytesAsText`, but false, appending nothing, unless every byte is text in the code page.
bool appendWholeText(ByteView bytes, int codePage, XString& out);
// As `appendWholeText`, for bytes that begin with the text, no mark before it: a U+FEFF first is a character.
bool appendWholeUnmarkedText(ByteView bytes, int codePage, XString& out);
// As `appendNamedBytesAsText`, but false, appending nothing, unless every byte is text as it reads them.
bool appendWholeNamedText(ByteView bytes, std::string_view name, int codePage, XString& out);

// Encodes under the exact names, which are fewer than those of `_clsEncode` but include "qp-N" for a line
// length. Any other name gives nothing.
std::optional<std::string> encodeBinaryToSb(std::string_view encoding, ByteView bytes);

// Decodes the words of RFC 2047, if there are any.
std::string qbDecodeIfEncoded(std::string_view text, LogBase& log);

}  // namespace quorvan
