// Escaping text for XML, and writing small fragments of it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/string_pair.h"

namespace quorvan {

// True when the text holds '&', '<' or '>'.
bool hasXmlSpecialChars(std::string_view text);

// Escapes '&', '<' and '>'.
void appendXmlSpecialEscaped(std::string& out, std::string_view text);

// Escapes '"' as well.
void appendXmlEscapedWithQuot(std::string& out, std::string_view text);

// Escapes all five predefined characters.
void appendXmlEscaped(std::string& out, std::string_view text);

// Escapes '<', '>' and every '&' that does not already start a reference. Returns the number of replacements.
size_t encodeXmlSpecial(std::string& text);

// Undoes "&lt;", "&gt;" and "&amp;", and returns their number.
size_t decodeXmlSpecial(std::string& text);

// Undoes all five predefined entities from `start` on, and returns their number.
size_t decodeXmlEntitiesFrom(std::string& text, size_t start = 0);

// A "]]>" in the text is spread over two sections.
void appendCdata(std::string& out, std::string_view text);

// CDATA for a text with a tab or a line feed, escaped text otherwise.
void appendXmlContent(std::string& out, std::string_view text);

// Each of these ends with a line feed.
void appendXmlStartTag(std::string& out, std::string_view tag, std::span<const StringPair> attributes = {});
void appendXmlEndTag(std::string& out, std::string_view tag);
void appendXmlElementLine(std::string& out, std::string_view tag, std::span<const StringPair> attributes,
                          std::string_view content);

// An element without line breaks. References in the content and the values are left as they are.
void appendXmlElement(std::string& out, std::string_view tag, std::string_view content,
                      std::span<const StringPair> attributes = {});

// Removes the bytes that have no place in the name of an element or attribute.
void keepXmlNameChars(std::string& name);

}  // namespace quorvan
