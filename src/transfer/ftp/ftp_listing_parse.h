// What the LIST parsers share: fields, numbers and the time stamps of listing lines.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/log_base.h"
#include "transfer/ftp/ftp_listing.h"

namespace quorvan::listing {

constexpr std::string_view spaceChars = " \t\r\n";

// A line cut at its LF, without the CR of its line end: any other CR at its end belongs to a name.
inline std::string_view withoutLineEnd(std::string_view line) {
  return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

inline std::vector<std::string_view> splitLinesKeepEmpty(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Runs of white space become one space, and the ends are trimmed.
inline std::string collapsed(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  for (const char c : trimmed(text, spaceChars)) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

inline std::vector<std::string_view> fieldsOf(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(' ', start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

inline int64_t leadingNumber64(std::string_view text) {
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

inline int leadingNumber(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// "%d:%d" of a time token.
inline bool readHourMinute(std::string_view token, int& hour, int& minute) {
  const size_t colon = token.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= token.size()) return false;
  const std::string_view h = token.substr(0, colon);
  const std::string_view m = token.substr(colon + 1);
  const auto rh = std::from_chars(h.data(), h.data() + h.size(), hour);
  const auto rm = std::from_chars(m.data(), m.data() + m.size(), minute);
  return rh.ec == std::errc{} && rm.ec == std::errc{};
}

// A left-to-right scan of one line, as the Unix, Type 1 and Netware lines need it.
class LineScanner {
public:
  explicit LineScanner(std::string_view line) : m_line{line} {}

  std::string_view token(bool tabEnds) {
    const size_t start = m_pos;
    while (m_pos < m_line.size() && m_line[m_pos] != ' ' && !(tabEnds && m_line[m_pos] == '\t')) ++m_pos;
    return m_line.substr(start, m_pos - start);
  }
  void skipBlanks(bool tabs) {
    while (m_pos < m_line.size() && (m_line[m_pos] == ' ' || (tabs && m_line[m_pos] == '\t'))) ++m_pos;
  }
  std::string_view rest() const { return trimmed(m_line.substr(m_pos), spaceChars); }
  // What follows one blank or tab, with its own blanks at both ends: a name may begin or end with some, or be
  // nothing else. The line comes without its line end.
  std::string_view restAfterSeparator() const {
    const size_t from =
        m_pos < m_line.size() && (m_line[m_pos] == ' ' || m_line[m_pos] == '\t') ? m_pos + 1 : m_pos;
    return m_line.substr(from);
  }
  // What follows exactly `count` blanks, with any further blanks, when that many come; otherwise the rest
  // without its leading blanks. Blanks at the end stay.
  std::string_view restAfterBlanks(size_t count) const {
    const std::string_view after = m_line.substr(m_pos);
    if (after.size() > count && after.find_first_not_of(' ') >= count) return after.substr(count);
    return trimmedLeft(after, spaceChars);
  }
  bool atEnd() const { return m_pos >= m_line.size(); }

private:
  std::string_view m_line;
  size_t m_pos = 0;
};

// Times of LIST lines are the server's local wall clock, in a zone that the listing does not name.
inline QuorvanFileTime localListingTime(QuorvanSysTime time) {
  time.isLocal = true;
  time.milliseconds = 0;
  time.detail.fromUnknownTimezone = true;
  if (!time.isValid()) time = QuorvanSysTime::getCurrentLocal();
  return time.toFileTime();
}

inline int inferYear(const QuorvanSysTime& now, int month, int day) {
  if (month > now.month || (month == now.month && day > now.day)) return now.year - 1;
  return now.year;
}

// The time-or-year column shared by the Unix and Netware lines.
inline void applyTimeOrYear(QuorvanSysTime& time, std::string_view token, const QuorvanSysTime& now) {
  time.second = 0;
  time.detail.hasSeconds = false;
  if (token.find(':') != std::string_view::npos) {
    time.year = inferYear(now, time.month, time.day);
    if (!readHourMinute(token, time.hour, time.minute)) {
      time.hour = time.minute = 0;
      time.detail.hasTimeOfDay = false;
    }
  } else {
    time.year = leadingNumber(token);
    time.hour = time.minute = 0;
    time.detail.hasTimeOfDay = false;
  }
}

inline void addEntry(FtpListing& listing, FtpEntry entry, QuorvanFileTime time) {
  entry.lastModified = time;
  entry.created = time;
  listing.add(std::move(entry));
}

// Fields are runs of characters other than white space; quotes and backslashes hold a field together.
inline size_t countUnixFields(std::string_view line) {
  size_t count = 0;
  bool inField = false, quoted = false, escaped = false;
  for (const char c : line) {
    if (escaped) {
      escaped = false;
      continue;
    }
    if (c == '\\') {
      escaped = true;
      if (!inField) ++count, inField = true;
      continue;
    }
    if (c == '"') quoted = !quoted;
    const bool space = !quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    if (space) {
      inField = false;
    } else if (!inField) {
      ++count;
      inField = true;
    }
  }
  return count;
}

// Split at single spaces, a double-quoted run staying whole.
inline std::vector<std::string_view> quotedFieldsOf(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '"') quoted = !quoted;
    if (i == text.size() || (text[i] == ' ' && !quoted)) {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

inline std::string withoutLeadingZeros(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string{digits.substr(first)};
}

// Two-digit years: under 50 are this century, the rest the last.
inline int widenYear(int year) {
  if (year < 50) year += 2000;
  if (year < 100) year += 1900;
  return year;
}

// Reads fixed-width decimal numbers, as a "%02d%02d%02d" pattern does; stops at the first that is missing.
inline int readFixedNumbers(std::string_view text, std::initializer_list<size_t> widths, int* out) {
  int count = 0;
  size_t at = 0;
  for (const size_t width : widths) {
    while (at < text.size() && text[at] == ' ') ++at;
    size_t end = at;
    while (end < text.size() && end - at < width && isDigit(text[end])) ++end;
    if (end == at) return count;
    out[count++] = leadingNumber(text.substr(at, end - at));
    at = end;
  }
  return count;
}

// The vendor formats: each detector is given the lines as the earlier tests left them.
bool isConnectEnterprise(const std::vector<std::string>& lines);
bool isEdi(const std::vector<std::string>& lines);
bool isMvs(const std::vector<std::string>& lines);
bool isMvsZos(const std::vector<std::string>& lines);
bool isGxs(const std::vector<std::string>& lines, LogBase& log);
bool isAs400(const std::vector<std::string>& lines);
bool isU1(const std::vector<std::string>& lines);
bool isEnterpriseGateway(const std::vector<std::string>& lines);
bool isCway(const std::vector<std::string>& lines, LogBase& log);
bool isTandem(const std::vector<std::string>& lines, LogBase& log);
bool isGlobalExchange(const std::vector<std::string>& lines);

void parseConnectEnterprise(std::vector<std::string>& lines, const FtpListContext& context,
                            FtpListing& listing);
void parseEdi(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
              LogBase& log);
void parseMvs(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
              LogBase& log);
void parseMvsZos(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
                 LogBase& log);
void parseGxs(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing);
void parseAs400(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
                LogBase& log);
void parseU1(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing);
void parseEnterpriseGateway(std::vector<std::string>& lines, const FtpListContext& context,
                            FtpListing& listing);
void parseCway(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing);
void parseTandem(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
                 LogBase& log);
void parseGlobalExchange(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
                         LogBase& log);

}  // namespace quorvan::listing
