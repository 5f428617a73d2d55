// The HTML references for the characters of code page 1252. Decoding goes two levels deep, so "&amp;lt;"
// gives '<', and
// "&nbsp;" and the other spacing references give a plain blank. What is not recognised stays as text.
#pragma once

#include <string>

namespace quorvan {

void decodeHtmlEntitiesToUtf8(std::string& text);
void decodeHtmlEntitiesToAnsi(std::string& text);

// Replaces every byte of code page 1252 that has a name.
void encodeHtmlEntitiesAnsi(std::string& text);

}  // namespace quorvan
