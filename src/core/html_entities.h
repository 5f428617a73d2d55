// The HTML references for the characters of code page 1252. Decoding goes two levels deep, so "&amp;lt;"
// gives '<', and
// "&nbsp;" and the other spacing references give a plain blank. What is not recognised stays as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

void decodeHtmlEntitiesToUtf8(std::string& text);
void decodeHtmlEntitiesToAnsi(std::string& text);

// Replaces every byte of code page 1252 that has a name.
void encodeHtmlEntitiesAnsi(std::string& text);

struct HtmlCharacterReference {
  size_t length;
  char32_t character;
};

// The character reference that `text` begins with, read once, as HTML reads one in an attribute's value: a
// name of the table above that ends in ';' (or one that HTML also takes without it, where no letter, digit
// or '=' follows), or a decimal or hexadecimal number, its ';' optional. Nothing where `text` begins with no
// reference, a name the table lacks included.
std::optional<HtmlCharacterReference> readAttributeReference(std::string_view text);

// The same, as HTML reads a reference in text (an SVG or MathML element's character data): a legacy name is
// read without its ';' whatever follows, so "&copy=1" is "\u00A9=1" and "&notit" is "\u00ACit". A name
// followed by ';' that the table lacks ("&rarr;", "&centerdot;", "&notit;") is not read: HTML may know it.
std::optional<HtmlCharacterReference> readTextReference(std::string_view text);

}  // namespace quorvan
