#include "net/socket/proxy_reply.h"

#include "core/log_base.h"
#include "core/numbers.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "net/socket/answer_deadline.h"

namespace quorvan {
namespace {

constexpr size_t maxHeadSize = 64 * 1024;
constexpr size_t maxBodySize = 1024 * 1024;
constexpr int maxInterimReplies = 8;

// Up to and including the first empty line.
std::optional<std::string> readUntilBlankLine(TlsEndpoint& proxy, uint32_t timeoutMs, SocketParams& sp,
                                              LogBase& log) {
  std::string head;
  while (const auto line = proxy.readUntilLf(maxHeadSize - head.size(), timeoutMs, sp, log)) {
    head += *line;
    if (trimmed(*line, lineBreakChars).empty()) return head;
  }
  return std::nullopt;
}

int parseStatus(std::string_view head) {
  const TextPieces words = tokenize(firstLine(head));
  if (words.size() < 2 || !beginsWithIgnoreCase(words[0], "HTTP/") || words[1].size() != 3) return 0;
  return parseNumber<uint16_t>(words[1]).value_or(0);
}

TextPieces fieldValues(std::string_view head, std::string_view name) {
  TextPieces values;
  for (const std::string_view line : splitLines(head)) {
    const auto field = separateAt(line, ":");
    if (field && equalsIgnoreCase(field->before, name)) values.push_back(trimmed(field->after));
  }
  return values;
}

// `budget` is how much more body will be put up with.
bool skipBytes(std::optional<size_t> count, size_t& budget, TlsEndpoint& proxy, uint32_t timeoutMs,
               SocketParams& sp, LogBase& log) {
  if (!count || *count > budget)
    return log.fail("The length in the HTTP proxy's response is invalid or too large.");
  if (!proxy.fill(*count, timeoutMs, sp, log)) return false;

  proxy.consume(*count);
  budget -= *count;
  return true;
}

bool readChunkedProxyBody(TlsEndpoint& proxy, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  constexpr size_t maxSizeLine = 256;
  constexpr size_t crlfSize = 2;
  log.logInfo("Reading chunked HTTP proxy response...");

  for (size_t budget = maxBodySize;;) {
    const auto line = proxy.readUntilLf(maxSizeLine, timeoutMs, sp, log);
    if (!line) return log.fail("Failed to get chunked HTTP proxy response (1)");

    const auto size = parseNumber<size_t>(trimmed(getBefore(*line, ";")), 16);
    if (size == 0u) return readUntilBlankLine(proxy, timeoutMs, sp, log).has_value();

    if (!skipBytes(size, budget, proxy, timeoutMs, sp, log)) {
      return log.fail("Failed to get chunked HTTP proxy response (2)");
    }
    if (!skipBytes(crlfSize, budget, proxy, timeoutMs, sp, log)) {
      return log.fail("Failed to get chunked HTTP proxy response (3)");
    }
  }
}

// Logs why an answer failed when it was for the answer's own time; always fails.
bool tooSlow(const AnswerDeadline& deadline, uint32_t timeoutMs, LogBase& log) {
  if (!deadline.hasPassed()) return false;
  log.logError("The HTTP proxy's answer came too slowly: slower than 64 KiB per idle timeout after two.");
  log.logDataLong("idleTimeoutMs", timeoutMs);
  return false;
}

}  // namespace

std::optional<ProxyReply> ProxyReply::read(TlsEndpoint& proxy, uint32_t timeoutMs, SocketParams& sp,
                                           LogBase& log) {
  // The heads of one answer, interim ones with them, have the time of one answer.
  const AnswerDeadline deadline{timeoutMs, sp};
  for (int interim = 0; interim <= maxInterimReplies; ++interim) {
    std::optional<std::string> head = readUntilBlankLine(proxy, timeoutMs, sp, log);
    if (!head) {
      tooSlow(deadline, timeoutMs, log);
      return std::nullopt;
    }

    const int status = parseStatus(*head);
    if (status / 100 != 1) return ProxyReply{status, std::move(*head)};
  }
  return log.fail("The HTTP proxy sends only interim responses.");
}

bool ProxyReply::skipBody(TlsEndpoint& proxy, uint32_t timeoutMs, SocketParams& sp, LogBase& log) const {
  const TextPieces codings = fieldValues(head, "Transfer-Encoding");
  if (!codings.empty() && endsWithIgnoreCase(codings.back(), "chunked")) {
    // Its length is known only at its end, so it earns the time of the largest body up front.
    AnswerDeadline deadline{timeoutMs, sp, maxBodySize};
    deadline.received(maxBodySize);
    return readChunkedProxyBody(proxy, timeoutMs, sp, log) || tooSlow(deadline, timeoutMs, log) ||
           log.fail("Failed to read chunked response.");
  }

  const TextPieces lengths = fieldValues(head, "Content-Length");
  if (lengths.empty()) return true;
  const std::optional<size_t> length = parseNumber<size_t>(lengths.front());
  AnswerDeadline deadline{timeoutMs, sp, maxBodySize};
  deadline.received(std::min(length.value_or(0), maxBodySize));
  size_t budget = maxBodySize;
  return skipBytes(length, budget, proxy, timeoutMs, sp, log) || tooSlow(deadline, timeoutMs, log);
}

std::optional<std::string_view> ProxyReply::challenge(std::string_view scheme) const {
  for (const std::string_view value : fieldValues(head, "Proxy-Authenticate")) {
    for (const std::string_view offer : splitAndTrim(value, ',', quotesAndEscapes)) {
      if (equalsIgnoreCase(leadingToken(offer), scheme)) return trimmed(offer.substr(scheme.size()));
    }
  }
  return std::nullopt;
}

std::string maskProxyCredentials(std::string_view head) {
  std::vector<std::string> lines;
  for (const std::string_view line : splitLines(trimmed(head))) {
    const std::string name{getBefore(line, ":")};
    const bool isSecret =
        equalsIgnoreCase(name, "Proxy-Authorization") || equalsIgnoreCase(name, "Proxy-Authenticate");
    lines.push_back(isSecret ? name + ": ****" : std::string{line});
  }
  return join(lines, "\r\n");
}

}  // namespace quorvan
