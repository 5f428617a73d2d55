#include "runtime/data_log.h"

#include "core/ascii.h"

namespace quorvan {
namespace {

constexpr size_t lineWidth = 80;

void appendEscapedByte(std::string& out, uint8_t byte) {
  using namespace std::string_view_literals;
  constexpr std::string_view escaped = "\n\r\v\b\f\a\0\"'?\\"sv;
  constexpr std::string_view letters = "nrvbfa0\"'?\\";

  if (const size_t index = escaped.find(static_cast<char>(byte)); index != std::string_view::npos) {
    out += '\\';
    out += letters[index];
  } else if (byte <= ' ' || byte > '~') {
    out += "\\x";
    appendHexByte(out, byte);
  } else {
    out += static_cast<char>(byte);
  }
}

void appendLines(std::string& out, ByteView bytes, bool hex) {
  size_t lineStart = out.size();
  for (const uint8_t byte : bytes) {
    hex ? appendHexByte(out, byte) : appendEscapedByte(out, byte);
    if (out.size() - lineStart >= lineWidth || (!hex && byte == '\n')) {
      out += "\r\n\t";
      lineStart = out.size();
    }
  }
}

}  // namespace

void DataLog::addData(std::string_view name, ByteView bytes) {
  CritSecExitor lock{m_lock};
  if (!bytes.empty()) m_entries.push_back({std::string{name}, DataBuffer{bytes}});
}

void DataLog::clear() {
  CritSecExitor lock{m_lock};
  m_entries.clear();
}

std::string DataLog::toText(std::string_view encoding) const {
  CritSecExitor lock{m_lock};
  std::string text;
  for (const auto& [name, bytes] : m_entries) {
    text.append("\r\n").append(name).append(": ");
    appendLines(text, bytes, equalsIgnoreCase(encoding, "hex"));
  }
  return text.append("\r\n");
}

}  // namespace quorvan
