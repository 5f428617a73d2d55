#pragma once

#include <string>

#include "pdf/pdf_object.h"

namespace quorvan {

class LogBase;

// Renders an object as JSON: scalars at the top level are wrapped in a member named for their kind
// ("bool", "numeric", "name", "string", "hexString", "ref"), streams show their dictionary only, and
// every name, key and string is escaped. A number is bare only when it is an integer.
[[nodiscard]] bool pdfToJson(const PdfObject& value, bool inContainer, std::string& out, LogBase& log);

// Text of a PDF string for display: UTF-16BE with its byte-order mark, UTF-8, or else one byte a character.
std::string pdfTextString(std::string_view bytes);

}  // namespace quorvan
