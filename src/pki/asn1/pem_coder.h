#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

// One block of a PEM text (RFC 7468) or of an SSH public key file (RFC 4716), as views into that text.
struct PemBlock {
  std::string_view preamble;  // Since the previous block: where OpenSSL puts "Bag Attributes".
  std::string_view label;
  std::string_view headers;
  std::string_view base64;

  // The name is matched without regard to case; lines that end in a backslash are joined.
  std::optional<std::string> header(std::string_view name) const;

  // The buffer is wiped when released.
  DataBuffer decodeBody() const;
};

// Finds the blocks of a text one after another, in a single pass, and writes blocks.
//
//   PemCoder pem{text};
//   while (const auto block = pem.next(log)) ...
//   if (!pem.ok()) ...
class PemCoder {
public:
  explicit PemCoder(std::string_view text) : m_rest{text} {}

  // Gives nothing at the end of the text, and for a block that is cut short, which also fails the coder.
  std::optional<PemBlock> next(LogBase& log);
  [[nodiscard]] bool ok() const { return m_ok; }

  // The first block of a text that must have one.
  static std::optional<PemBlock> firstBlock(std::string_view text, LogBase& log);

  // True when the text has a BEGIN marker, dashes and all.
  static bool containsBlock(std::string_view text);

  // A block with lines of 64 characters, each ended by CR LF. Header lines bring their own line ends.
  static std::string derToPem(std::string_view label, ByteView der, std::string_view headers = {});

  // Only the Base64 lines of such a block.
  static std::string base64Lines(ByteView bytes);

private:
  std::optional<PemBlock> fail(std::string_view reason, LogBase& log);

  std::string_view m_rest;
  bool m_ok = true;
};

}  // namespace quorvan
