#include "pki/asn1/pem_coder.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t lineLength = 64;
constexpr std::string_view dashes = "----";

// The text round a marker: "-----BEGIN" in PEM and "---- BEGIN" in the files of SSH.
std::optional<TextHalves> separateAtMarker(std::string_view text, std::string_view word) {
  for (size_t at = text.find(dashes); at != npos; at = text.find(dashes, at + 1)) {
    const std::string_view rest = text.substr(at + dashes.size());
    if ((rest.starts_with('-') || rest.starts_with(' ')) && rest.substr(1).starts_with(word)) {
      return TextHalves{text.substr(0, at), rest.substr(1 + word.size())};
    }
  }
  return std::nullopt;
}

// The label that follows a marker, and what follows its closing dashes.
std::optional<TextHalves> separateLabel(std::string_view text) {
  const std::optional<TextHalves> halves = separateAt(text, dashes);
  if (!halves || containsAnyOf(halves->before, lineBreakChars)) return std::nullopt;

  // Blocks may follow each other without a line break, so the dashes of the next one must stay.
  return TextHalves{trimmed(halves->before), halves->after.substr(halves->after.starts_with('-') ? 1 : 0)};
}

// Takes one line from the front of `text`, together with the lines that continue it.
std::string takeHeaderLine(std::string_view& text) {
  std::string joined;
  for (bool continues = true; continues;) {
    const std::string_view line = firstLine(text);
    text = trimmedLeft(text.substr(line.size()), lineBreakChars);

    joined += line;
    continues = line.ends_with('\\');
    if (continues) joined.pop_back();
  }
  return joined;
}

// A colon marks a header line, for Base64 has none.
void splitBody(std::string_view body, PemBlock& block) {
  block.base64 = body;
  while (containsChar(firstLine(block.base64), ':')) takeHeaderLine(block.base64);
  block.headers = body.substr(0, body.size() - block.base64.size());
}

}  // namespace

std::optional<std::string> PemBlock::header(std::string_view name) const {
  for (std::string_view rest = headers; !rest.empty();) {
    const std::string line = takeHeaderLine(rest);
    const std::optional<TextHalves> field = separateAt(line, ":");
    if (field && equalsIgnoreCase(trimmed(field->before), name)) return std::string{trimmed(field->after)};
  }
  return std::nullopt;
}

DataBuffer PemBlock::decodeBody() const {
  DataBuffer bytes = ContentCoding::decodeBase64(base64);
  bytes.setSecure(true);
  return bytes;
}

std::optional<PemBlock> PemCoder::next(LogBase& log) {
  const std::optional<TextHalves> begin = separateAtMarker(m_rest, "BEGIN");
  if (!begin) return std::nullopt;

  const std::optional<TextHalves> label = separateLabel(begin->after);
  if (!label) return fail("Invalid encapsulation boundary (2)", log);

  const std::optional<TextHalves> end = separateAtMarker(label->after, "END");
  if (!end || containsBlock(end->before)) return fail("Invalid encapsulation boundary (3)", log);

  const std::optional<TextHalves> endLabel = separateLabel(end->after);
  if (!endLabel) return fail("No end of END found.", log);

  PemBlock block{.preamble = begin->before, .label = label->before};
  splitBody(trimmed(end->before), block);
  m_rest = endLabel->after;
  return block;
}

std::optional<PemBlock> PemCoder::fail(std::string_view reason, LogBase& log) {
  m_ok = false;
  m_rest = {};
  return log.fail(reason);
}

std::optional<PemBlock> PemCoder::firstBlock(std::string_view text, LogBase& log) {
  if (!containsBlock(text)) return log.fail("Invalid encapsulation boundary (1)");
  return PemCoder{text}.next(log);
}

bool PemCoder::containsBlock(std::string_view text) {
  return separateAtMarker(text, "BEGIN").has_value();
}

std::string PemCoder::derToPem(std::string_view label, ByteView der, std::string_view headers) {
  std::string pem;
  pem.append("-----BEGIN ").append(label).append("-----\r\n");
  if (!headers.empty()) pem.append(headers).append("\r\n");
  pem.append(base64Lines(der));
  pem.append("-----END ").append(label).append("-----\r\n");
  return pem;
}

std::string PemCoder::base64Lines(ByteView bytes) {
  const std::string base64 = ContentCoding::encodeBase64(bytes);
  std::string lines;
  lines.reserve(base64.size() + 2 * (base64.size() / lineLength + 1));
  for (size_t start = 0; start < base64.size(); start += lineLength) {
    lines.append(base64, start, lineLength).append("\r\n");
  }
  return lines;
}

}  // namespace quorvan
