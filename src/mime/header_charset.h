#pragma once

#include <string_view>

#include "mime/mime_header.h"

namespace quorvan {

// The code page that a raw header is most likely written in, or 0 for plain ASCII. `message` is the header
// with whatever follows it, where a charset may be named.
// With a verbose log, each step that decides is told. `guessed`, where given, is set to whether the code page
// was only guessed from the header's bytes, no charset named.
int detectHeaderCodePage(std::string_view header, std::string_view message, MimeHeader::CharsetClues clues,
                         LogBase& log, bool* guessed = nullptr);
// The code page of the header's 8-bit text, found as where it holds no encoded word: the charset of a word
// names the bytes of that word alone.
int detectRawTextCodePage(std::string_view header, std::string_view message, MimeHeader::CharsetClues clues,
                          LogBase& log, bool* guessed = nullptr);
// Whether the code page takes two bytes or more for a character, so that a sequence it lacks leaves the text
// round it readable: header text under such a label reads with U+FFFD for that sequence, as its body does.
bool isMultiByte(int codePage);

}  // namespace quorvan
