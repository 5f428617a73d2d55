#include "pdf/pdf_writer.h"

#include "core/hex.h"
#include "core/log_base.h"
#include "pdf/pdf_security.h"
#include "pdf/pdf_syntax.h"

namespace quorvan {

void PdfWriter::writeName(std::string_view name) {
  static constexpr char digits[] = "0123456789ABCDEF";
  m_out += '/';
  for (const char c : name.substr(1)) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte > 0x20 && byte < 0x7F && byte != '#' && !isPdfDelimiter(byte)) {
      m_out += c;
    } else {
      m_out += '#';
      m_out += digits[byte >> 4];
      m_out += digits[byte & 15];
    }
  }
}

bool PdfWriter::writeValue(const PdfObject& value, bool encrypting, PdfSignatureSlots* slots, int depth,
                           LogBase& log) {
  if (depth > PdfScanner::maxDepth) return log.fail("An object to write is nested too deeply.");
  switch (value.kind) {
    case PdfKind::Boolean: m_out += value.boolean ? "true" : "false"; return true;
    case PdfKind::Null: m_out += "null"; return true;
    case PdfKind::Number: m_out += value.text; return true;
    case PdfKind::Name: writeName(value.text); return true;
    case PdfKind::Reference:
      m_out += std::to_string(value.refNumber) + " " + std::to_string(value.refGeneration) + " R";
      return true;
    case PdfKind::String: {
      if (encrypting && m_security.isEncrypted()) {
        std::string bytes = value.text;
        if (!m_security.encrypt(m_number, m_generation, bytes, log)) return false;
        m_out += '<' + toHex(asBytes(bytes)) + '>';
      } else if (value.isHex) {
        m_out += '<' + toHex(asBytes(value.text)) + '>';
      } else {
        m_out += '(';
        for (const char c : value.text) {
          if (c == '(' || c == ')' || c == '\\') m_out += '\\';
          if (c == '\r')
            m_out += "\\r";
          else
            m_out += c;
        }
        m_out += ')';
      }
      return true;
    }
    case PdfKind::Array:
      m_out += '[';
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i) m_out += ' ';
        if (!writeValue(value.items[i], encrypting, nullptr, depth + 1, log)) return false;
      }
      m_out += ']';
      return true;
    case PdfKind::Dictionary:
    case PdfKind::Stream: {
      const bool signature = value.isSignatureDict();
      m_out += "<<";
      for (const auto& [key, item] : value.entries) {
        writeName(key);
        m_out += ' ';
        const size_t start = m_out.size();
        const bool isContents = signature && key == "/Contents";
        if (!writeValue(item, encrypting && !isContents, nullptr, depth + 1, log)) return false;
        if (slots && isContents) {
          slots->contentsStart = start;
          slots->contentsEnd = m_out.size();
        } else if (slots && key == "/ByteRange") {
          slots->rangeStart = start;
          slots->rangeEnd = m_out.size();
        }
        m_out += ' ';
      }
      m_out += ">>";
      return true;
    }
    default: return log.fail("An object of no kind cannot be written.");
  }
}

bool PdfWriter::writeObject(uint32_t number, uint16_t generation, const PdfObject& value,
                            std::string_view data, PdfSignatureSlots* slots, LogBase& log, bool encrypt,
                            bool plainData) {
  m_number = number;
  m_generation = generation;
  m_out += std::to_string(number) + " " + std::to_string(generation) + " obj\n";
  const bool encrypting = encrypt && number != m_encryptNumber;
  if (value.kind == PdfKind::Stream) {
    std::string encrypted;
    if (plainData && encrypting && m_security.isEncrypted()) {
      encrypted.assign(data);
      if (!m_security.encrypt(number, generation, encrypted, log)) return false;
      data = encrypted;
    }
    PdfObject dict = value;
    PdfObject length;
    length.kind = PdfKind::Number;
    length.text = std::to_string(data.size());
    if (PdfObject* existing = dict.get("/Length"))
      *existing = length;
    else
      dict.entries.push_back({"/Length", length});
    if (!writeValue(dict, encrypting, nullptr, 0, log)) return false;
    m_out += "\nstream\r\n";
    m_out += data;
    m_out += "\nendstream";
  } else if (!writeValue(value, encrypting, slots, 0, log)) {
    return false;
  }
  m_out += "\nendobj\n";
  return true;
}

}  // namespace quorvan
