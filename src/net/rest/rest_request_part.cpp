#include "net/rest/rest_request_part.h"

#include "core/log_base.h"
#include "core/numbers.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "crypto/random/quorvan_rand.h"
#include "mime/content_type.h"
#include "net/rest/rest_request_head.h"

namespace quorvan {
namespace {

constexpr size_t maxParts = 1001;
constexpr size_t foldWidth = 78;

RestRequestPart* partAt(RestRequestPart::Parts& parts, std::string_view number) {
  const auto n = parseNumber<int>(trimmed(number));
  if (!n || *n < 1 || static_cast<size_t>(*n) > maxParts) return nullptr;
  const auto index = static_cast<size_t>(*n - 1);
  if (parts.size() <= index) parts.resize(index + 1);
  if (!parts[index]) parts[index] = std::make_unique<RestRequestPart>();
  return parts[index].get();
}

// RFC 5322, section 2.2.3: a fold is a line break before white space, here the blank after a ';'.
void appendFolded(std::string& out, std::string_view name, std::string_view value) {
  std::string line{name};
  line.append(": ");
  size_t lineStart = 0;
  const TextPieces pieces = split(value, ';', SplitRules{.quotes = true});
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    if (i > 0) {
      piece = trimmedLeft(piece, " ");
      line += ';';
      if (line.size() - lineStart + 1 + piece.size() > foldWidth) {
        line.append("\r\n");
        lineStart = line.size();
      }
      line += ' ';
    }
    line.append(piece);
  }
  out.append(line).append("\r\n");
}

}  // namespace

bool RestRequestPart::isMultipart() const {
  return beginsWithIgnoreCase(trimmed(header.get("Content-Type")), "multipart");
}

RestRequestPart* selectPart(RestRequestPart::Parts& top, std::string_view selector) {
  RestRequestPart::Parts* level = &top;
  RestRequestPart* part = nullptr;
  for (const std::string_view number : split(selector, '.')) {
    part = partAt(*level, number);
    if (!part) return nullptr;
    level = &part->parts;
  }
  return part;
}

std::optional<std::string> getAddBoundary(HttpFields& header, LogBase& log) {
  const std::string contentType{header.get("Content-Type")};
  // A boundary given is the one the parts go under. No reader takes one that is empty, ends in a blank or
  // holds a quote or a backslash (RFC 2046, section 5.1.1): the request fails before it connects, rather
  // than add a fresh boundary beside it or send parts that no reader finds. It is read as the readers read
  // it, its extended form decoded; a value that names it twice, or not in the one plain form that every
  // reader ends at the same place, fails too.
  if (const auto boundary = boundaryNamedIn(contentType)) {
    if (const auto why = whyCallersBoundaryRefused(*boundary, true)) {
      log.logData("contentType", contentType);
      return log.fail(*why + " Nothing was sent.");
    }
    return boundary->value;
  }
  if (!beginsWithIgnoreCase(trimmed(contentType), "multipart")) return std::nullopt;

  DataBuffer random;
  if (!QuorvanRand::appendRandomBytes(12, random, log)) return std::nullopt;
  std::string boundary(12, '-');
  for (const uint8_t byte : random) {
    boundary += '0';
    boundary += static_cast<char>('0' + byte % 10);
  }
  // The header is left as it is where not every reader would read the boundary added, as HttpRequest's is.
  std::string written = std::string{trimmedRight(contentType, "; ")} + "; boundary=" + boundary;
  if (const auto why = whyAddedBoundaryRefused(written, boundary)) {
    log.logData("contentType", contentType);
    return log.fail(*why + " Nothing was sent.");
  }
  header.set("Content-Type", std::move(written));
  return boundary;
}

std::string renderPartHeader(const HttpFields& header, bool folds) {
  BodyFraming framing;
  framing.keepsContentEncoding = true;
  framing.keepsContentTransferEncoding = true;
  const std::string lines = renderRequestFields(header, framing);
  if (!folds) return lines;

  std::string out;
  for (const std::string_view line : split(lines, '\n')) {
    if (line.empty()) continue;
    const std::string_view text = line.substr(0, line.size() - 1);
    const size_t colon = text.find(": ");
    if (text.size() <= foldWidth || colon == std::string_view::npos) {
      out.append(text).append("\r\n");
    } else {
      appendFolded(out, text.substr(0, colon), text.substr(colon + 2));
    }
  }
  return out;
}

}  // namespace quorvan
