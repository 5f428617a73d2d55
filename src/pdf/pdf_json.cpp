/*
 * Turns a parsed PDF value into JSON text by walking it recursively, and PDF string bytes into
 * UTF-8. pdfToJson() starts render() at depth 0, which appends to one shared output string and
 * calls itself for array items and dictionary entries. Each entry's key is handed down, because it
 * can change how a string is shown. After a failure the output holds the part already written, so
 * a caller has to discard it.
 */
#include "pdf/pdf_json.h"

#include "core/hex.h"
#include "core/json_escape.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "text/codecs/content_coding.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace {

// Bounds the recursion of render(). The outermost value has depth 0, so depth 50 still renders and
// 51 fails. References are written as text and not followed, so objects that refer to each other
// cannot cause a loop.
constexpr size_t maxJsonDepth = 50;
// Counted in decoded bytes: 128 bytes show as 256 digits, while 129 show as "<hex_data>".
constexpr size_t maxHexShown = 128;

// JSON allows no plus sign and no leading zero, so "+5", "007", "1.5" and a lone "-" are refused
// here and end up quoted, while "0" and "-12" pass.
bool isJsonInteger(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  appendJsonEscaped(out, text);
  out += '"';
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // From 0x80 up a byte becomes two: 0xE9 gives 0xC3 0xA9.
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// The hex test comes first, so a certificate written as a hex string is shown as hex and not as
// Base64.
void appendString(std::string& out, const PdfObject& value, std::string_view key) {
  if (value.isHex) {
    const std::string digits = value.text.size() > maxHexShown ? "hex_data" : toHex(asBytes(value.text));
    appendQuoted(out, "<" + digits + ">");
    return;
  }
  if (key == "/Cert") {
    appendQuoted(out, ContentCoding::encodeBase64(asBytes(value.text)));
    return;
  }
  appendQuoted(out, pdfTextString(value.text));
}

bool render(const PdfObject& value, std::string_view key, bool inContainer, size_t depth, std::string& out,
            LogBase& log) {
  if (depth > maxJsonDepth) return log.fail("PDF objects are nested too deeply to render as JSON.");
  const auto open = [&](std::string_view wrapper) {
    if (inContainer) return;
    out += "{\"";
    out += wrapper;
    out += "\":";
  };
  const auto close = [&] {
    if (!inContainer) out += '}';
  };
  switch (value.kind) {
    case PdfKind::Boolean:
      open("bool");
      out += value.boolean ? "true" : "false";
      close();
      return true;
    case PdfKind::Null:
      // Null shares the wrapper of booleans: {"bool":null} at the top level.
      open("bool");
      out += "null";
      close();
      return true;
    case PdfKind::Number:
      open("numeric");
      if (isJsonInteger(value.text))
        out += value.text;
      else
        appendQuoted(out, value.text);
      close();
      return true;
    case PdfKind::Name:
      open("name");
      appendQuoted(out, value.text);
      close();
      return true;
    case PdfKind::String:
      open(value.isHex ? "hexString" : "string");
      appendString(out, value, key);
      close();
      return true;
    case PdfKind::Reference:
      open("ref");
      appendQuoted(out, std::to_string(value.refNumber) + " " + std::to_string(value.refGeneration) + " R");
      close();
      return true;
    case PdfKind::Array: {
      out += '[';
      bool first = true;
      for (const PdfObject& item : value.items) {
        if (!first) out += ',';
        first = false;
        // Items get an empty key, so a string in an array is not treated as a certificate, even
        // under /Cert.
        if (!render(item, {}, true, depth + 1, out, log)) return false;
      }
      out += ']';
      return true;
    }
    case PdfKind::Dictionary:
    case PdfKind::Stream: {
      out += '{';
      bool first = true;
      for (const auto& [name, item] : value.entries) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, name);
        out += ':';
        if (!render(item, name, true, depth + 1, out, log)) return false;
      }
      out += '}';
      return true;
    }
    default: return log.fail("A PDF object of no kind cannot be rendered as JSON.");
  }
}

}  // namespace

std::string pdfTextString(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE && static_cast<uint8_t>(bytes[1]) == 0xFF) {
    std::u16string units;
    // Stops before an incomplete pair, so an odd last byte is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units +=
          static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1]));
    return utf16ToUtf8(units);
  }
  std::optional<std::string> utf8 = utf8TextOf(asBytes(bytes));
  return utf8 ? std::move(*utf8) : latin1ToUtf8(bytes);
}

bool pdfToJson(const PdfObject& value, bool inContainer, std::string& out, LogBase& log) {
  return render(value, {}, inContainer, 0, out, log);
}

}  // namespace quorvan
