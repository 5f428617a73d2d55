#include "core/log_base.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "core/ascii.h"
#include "core/url_object.h"
#include "core/utf8.h"
#include "platform/clock.h"

namespace quorvan {

LogBase::LogBase() = default;
LogBase::~LogBase() = default;

namespace {

bool tagHolds(std::string_view tag, std::string_view word) {
  return containsSubstringNoCase(tag, word);
}

// A value tagged as a host, URL or path may begin with a login, or hold one as a URL does: every such value
// is logged with its password masked, wherever it is logged from.
std::optional<std::string> maskedLogin(std::string_view tag, std::string_view value) {
  if (value.find('@') == std::string_view::npos || tagHolds(tag, "header")) return std::nullopt;
  if (tagHolds(tag, "host") || tagHolds(tag, "domain")) return withHostLoginMasked(value);
  for (std::string_view word : {"url", "uri", "path", "file", "dir"}) {
    if (tagHolds(tag, word)) return withPasswordsMasked(value);
  }
  return std::nullopt;
}

}  // namespace

void LogBase::add(Kind kind, std::string_view name, std::string_view text) {
  if (m_suppressors.load(std::memory_order_relaxed) != 0) return;
  if (kind == Kind::Data) {
    if (const std::optional<std::string> masked = maskedLogin(name, text)) return record(kind, name, *masked);
  }
  record(kind, name, text);
}

Failure LogBase::fail(std::string_view text) {
  logError(text);
  return {};
}

Failure LogBase::fail(std::string_view text, std::string_view tag, std::string_view value) {
  logError(text);
  logData(tag, value);
  return {};
}

Failure LogBase::fail(std::string_view text, std::string_view tag, int64_t value) {
  return fail(text, tag, std::to_string(value));
}

void LogBase::logDataLong(std::string_view tag, int64_t value) {
  logData(tag, std::to_string(value));
}

void LogBase::logDataHex32(std::string_view tag, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  logData(tag, text);
}

void LogBase::logDataBool(std::string_view tag, bool value) {
  logData(tag, value ? "True" : "False");
}

void LogBase::logDataBracketed(std::string_view tag, std::string_view value) {
  logData(tag, '[' + std::string{value} + ']');
}

void LogBase::logDataXTrunc(std::string_view tag, std::string_view value, size_t maxLength) {
  if (value.size() <= maxLength) return logData(tag, value);
  // Cut between characters, so that the renderings stay UTF-8.
  logData(tag, std::string{utf8Prefix(value, maxLength)} + "...");
}

void LogBase::logDataHex(std::string_view tag, ByteView bytes) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t byte : bytes) text += {digits[byte >> 4], digits[byte & 15]};
  logData(tag, bytes.empty() ? "(empty)" : text);
}

void LogBase::logCurrentTime(std::string_view tag) {
  constexpr int msPerDay = 24 * 60 * 60 * 1000;
  const int ms = static_cast<int>(platform::unixTimeMicroseconds() / 1000 % msPerDay);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d.%03d", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                ms % 1000);
  logData(tag, text);
}

void LogBase::logElapsedMs(std::string_view tag, uint64_t startMonotonicMs) {
  logData(tag, "Elapsed time: " + std::to_string(platform::monotonicMs() - startMonotonicMs) + " millisec");
}

void LogBase::logLastWindowsError() {
  const int code = errno;
  logWindowsErrorCode(code);
  logDataHex32("WindowsErrorCode", code);
}

void LogBase::logWindowsErrorCode(int code) {
  if (code != 0) logData("WindowsError", std::generic_category().message(code));
}

bool LogBase::hasOption(std::string_view keyword) const {
  const auto sameLetter = [](char a, char b) { return (a | 0x20) == (b | 0x20); };
  return std::search(m_options.begin(), m_options.end(), keyword.begin(), keyword.end(), sameLetter) !=
         m_options.end();
}

}  // namespace quorvan
