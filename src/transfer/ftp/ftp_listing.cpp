#include "transfer/ftp/ftp_listing.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"
#include "core/log_base.h"
#include "transfer/ftp/ftp_listing_parse.h"

namespace quorvan {
namespace {

using namespace listing;

bool isUnixLine(std::string_view line) {
  if (line.size() < 11) return false;
  if (line[10] != ' ' && line[10] != '+') return false;
  if (!containsChar("-bcdlps", line[0])) return false;
  for (size_t i = 1; i <= 8; ++i)
    if (!containsChar("-ARSTrswx", line[i])) return false;
  return true;
}

void parseUnix(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
               LogBase& log) {
  const bool patternGiven = !context.pattern.empty() && context.pattern != "*" && context.pattern != "*.*";
  bool noOwnerColumns = false;
  for (std::string& stored : lines) {
    // Blanks at the end of a line belong to the name.
    const std::string_view line = withoutLineEnd(trimmedLeft(stored, spaceChars));
    if (context.testMode) log.logData("dirLine", line);
    if (line.size() < 12) continue;

    const size_t fieldCount = countUnixFields(line);
    if (context.testMode) log.logDataLong("fieldCount", static_cast<int64_t>(fieldCount));
    FtpEntry entry;
    if (line[0] == 'd' || line[0] == '-') entry.permissions = line.substr(0, 10);

    LineScanner scan{line};
    scan.token(false);
    scan.skipBlanks(false);
    const std::string_view refCount = scan.token(false);
    if (context.testMode) log.logData("refcount", refCount);
    const bool folderLine = refCount == "folder";
    scan.skipBlanks(true);

    std::string_view owner, group;
    if (fieldCount >= 8 && !folderLine && !noOwnerColumns) {
      owner = scan.token(true);
      scan.skipBlanks(true);
      group = scan.token(true);
      scan.skipBlanks(true);
      if (context.testMode) log.logData("user", owner), log.logData("group", group);
    }
    std::string_view sizeToken = scan.token(false);
    scan.skipBlanks(false);
    if (context.testMode) log.logData("size", sizeToken);
    std::string_view monthToken;
    if (std::any_of(sizeToken.begin(), sizeToken.end(), [](char c) { return isAlpha(c); })) {
      // No group column: what was read as the group is the size.
      monthToken = sizeToken;
      sizeToken = group;
      group = {};
    } else {
      monthToken = scan.token(false);
      scan.skipBlanks(false);
    }
    const std::string_view dayToken = scan.token(false);
    scan.skipBlanks(false);
    const std::string_view timeToken = scan.token(true);
    // One blank ends the time or year column; any more belong to the name, as ls and vsftpd list them.
    std::string_view name = scan.restAfterSeparator();
    if (name.empty()) continue;

    if ((name == "." || name == "..") && fieldCount == 7) noOwnerColumns = true;
    if (patternGiven && (name == "." || name == "..")) continue;

    entry.isDirectory = line[0] == 'd';
    entry.isSymbolicLink = line[0] == 'l';
    entry.isFile = !entry.isDirectory;
    if (entry.isSymbolicLink) {
      if (const size_t arrow = name.find(" -> "); arrow != std::string_view::npos) {
        entry.linkTarget = trimmed(name.substr(arrow + 4), spaceChars);
        name = name.substr(0, arrow);
      } else if (const size_t bare = name.find("->"); bare != std::string_view::npos) {
        entry.linkTarget = trimmed(name.substr(bare + 2), spaceChars);
        name = trimmedRight(name.substr(0, bare), spaceChars);
      }
    }

    QuorvanSysTime time = context.now;
    time.day = leadingNumber(dayToken);
    time.month = monthFromName(monthToken);
    applyTimeOrYear(time, timeToken, context.now);

    entry.permType = "unix";
    entry.owner = owner;
    entry.group = group;
    entry.size = leadingNumber64(sizeToken);
    entry.name = name;
    if (context.testMode) log.logData("filename", entry.name), log.logDataLong("fileSize", entry.size);
    addEntry(listing, std::move(entry), localListingTime(time));
  }
}

// A line as the Type 1 test and parser see it: without the blanks before it and without its line end, so that
// a name keeps the blanks at its end.
std::string_view type1Line(std::string_view line) {
  return line.size() >= 12 ? trimmedLeft(withoutLineEnd(line), spaceChars) : line;
}

bool isType1(const std::vector<std::string>& lines) {
  for (const std::string& stored : lines) {
    const std::string_view line = type1Line(stored);
    if (line.size() < 12) continue;
    if (!isDigit(line[0]) || !isDigit(line[1]) || line[2] != '-' || !isDigit(line[3]) || !isDigit(line[4]) ||
        line[5] != '-')
      return false;
  }
  return true;
}

void parseType1(const std::vector<std::string>& lines, FtpListing& listing) {
  for (const std::string& stored : lines) {
    const std::string_view line = type1Line(stored);
    if (line.size() < 12) continue;
    QuorvanSysTime time{};
    time.month = leadingNumber(line.substr(0, 2));
    if (time.month < 1 || time.month > 12) continue;
    size_t pos = 3;
    const size_t dayStart = pos;
    while (pos < line.size() && isDigit(line[pos])) ++pos;
    time.day = leadingNumber(line.substr(dayStart, pos - dayStart));
    ++pos;
    if (pos + 2 < line.size() && line[pos] == '2' && line[pos + 1] == '0' && isDigit(line[pos + 2])) {
      time.year = leadingNumber(line.substr(pos, 4));
      pos += 5;
    } else {
      const int year = pos < line.size() ? leadingNumber(line.substr(pos, 2)) : 0;
      time.year = year < 75 ? 2000 + year : 1900 + year;
      pos += 3;
    }
    if (pos >= line.size()) continue;
    LineScanner scan{line.substr(pos)};
    scan.skipBlanks(true);
    std::string_view timeToken = scan.token(true);
    int half = 0;  // 1 morning, 2 afternoon
    if (timeToken.ends_with("AM") || timeToken.ends_with("am")) half = 1;
    if (timeToken.ends_with("PM") || timeToken.ends_with("pm")) half = 2;
    if (half) timeToken.remove_suffix(2);
    if (readHourMinute(timeToken, time.hour, time.minute)) {
      if (half == 2 && time.hour < 12) time.hour += 12;
      if (half == 1 && time.hour == 12) time.hour = 0;
    } else {
      time.hour = time.minute = 0;
      time.detail.hasTimeOfDay = false;
    }
    time.detail.hasSeconds = false;
    scan.skipBlanks(true);
    const std::string_view sizeToken = scan.token(true);
    // One blank ends the size, right-aligned in its column, and any more begin the name. "<DIR>" stands in
    // that column of 20 with 9 blanks after it, so its names begin 10 blanks later.
    const bool directory = sizeToken.find('<') != std::string_view::npos;
    const std::string_view name = directory ? scan.restAfterBlanks(10) : scan.restAfterSeparator();
    if (name.empty()) continue;

    FtpEntry entry;
    entry.name = name;
    if (directory) {
      entry.isDirectory = true;
    } else {
      entry.isFile = true;
      entry.size = leadingNumber64(sizeToken);
    }
    addEntry(listing, std::move(entry), localListingTime(time));
  }
}

bool isVmsRecord(const std::vector<std::string_view>& fields) {
  return fields.size() == 6 && fields[0].find('.') != std::string_view::npos &&
         fields[0].find(';') != std::string_view::npos && fields[4].starts_with('[') &&
         fields[4].ends_with(']') && fields[5].starts_with('(') && fields[5].ends_with(')');
}

bool isOpenVms(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = collapsed(lines[i]);
    std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.size() == 1 && line.find('.') != std::string::npos && line.find(';') != std::string::npos &&
        i + 1 < lines.size()) {
      line = collapsed(line + " " + lines[++i]);
      fields = fieldsOf(line);
    }
    if (isVmsRecord(fields)) return true;
  }
  return false;
}

void parseOpenVms(std::vector<std::string>& lines, FtpListing& listing, bool testMode, LogBase& log) {
  // Names too long for their line carry their details on the next one: join until six fields.
  std::string joined;
  std::string pending;
  for (std::string& line : lines) {
    line = collapsed(line);
    if (line.starts_with("Directory ") || line.starts_with("Total of ")) continue;
    if (fieldsOf(line).size() >= 6 && !line.empty()) {
      pending.clear();
      joined += line + "\n";
      continue;
    }
    pending += line + " ";
    if (const std::string candidate = collapsed(pending); fieldsOf(candidate).size() >= 6) {
      joined += candidate + "\n";
      pending.clear();
    }
  }

  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t close = rest.find(')');
    if (close == std::string_view::npos) break;
    std::string_view record = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
    // A line without a closing parenthesis of its own is dropped when it is a privilege note, or when the
    // record runs over more than one line feed.
    while (true) {
      const size_t feed = record.find('\n');
      if (feed == std::string_view::npos) break;
      const std::string_view first = record.substr(0, feed);
      const bool moreFeeds = record.find('\n', feed + 1) != std::string_view::npos;
      if (containsSubstringNoCase(first, "No privilege") || moreFeeds) {
        record.remove_prefix(feed + 1);
        continue;
      }
      break;
    }
    const std::string line = collapsed(record);
    const LogContextExitor context{log, "line", testMode};
    if (testMode) log.logData("line", line);
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (!isVmsRecord(fields)) {
      if (testMode) {
        if (fields.size() != 6) {
          log.logError("Not enough fields.");
        } else if (fields[0].find('.') == std::string_view::npos ||
                   fields[0].find(';') == std::string_view::npos) {
          log.logError("Field 0 missing required chars.");
        } else {
          log.logError("Missing requirements (1)");
        }
      }
      continue;
    }
    std::vector<std::string_view> date;
    for (size_t start = 0;;) {
      const size_t dash = fields[2].find('-', start);
      date.push_back(fields[2].substr(start, dash == std::string_view::npos ? dash : dash - start));
      if (dash == std::string_view::npos) break;
      start = dash + 1;
    }
    std::string clock{fields[3]};
    QuorvanSysTime time{};
    if (std::count(clock.begin(), clock.end(), ':') == 1) {
      clock += ":00";
      time.detail.hasSeconds = false;
    }
    std::vector<std::string_view> hms;
    const std::string_view clockView = clock;
    for (size_t start = 0;;) {
      const size_t colon = clockView.find(':', start);
      hms.push_back(clockView.substr(start, colon == std::string_view::npos ? colon : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (date.size() != 3 || hms.size() != 3) {
      if (testMode) log.logError("Missing requirements (2)");
      continue;
    }
    time.day = leadingNumber(date[0]);
    time.month = monthFromName(date[1]);
    time.year = leadingNumber(date[2]);
    time.hour = leadingNumber(hms[0]);
    time.minute = leadingNumber(hms[1]);
    time.second = leadingNumber(hms[2]);

    FtpEntry entry;
    entry.name = fields[0];
    entry.owner = fields[4];
    entry.permType = "openvms";
    entry.permissions = fields[5];
    const size_t slash = fields[1].find('/');
    entry.size =
        512 * leadingNumber64(slash == std::string_view::npos ? fields[1] : fields[1].substr(slash + 1));
    entry.isDirectory = entry.name.ends_with(".DIR") || entry.name.find(".DIR;") != std::string::npos;
    entry.isFile = !entry.isDirectory;
    if (testMode)
      log.logDataLong("fileSize", entry.size), log.logData("filename", entry.name), log.logInfo("OK");
    addEntry(listing, std::move(entry), localListingTime(time));
  }
}

bool isNetwareLine(std::string_view line) {
  return line.size() >= 12 && (line.starts_with("d [") || line.starts_with("- [")) && line[11] == ']';
}

void parseNetware(const std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing) {
  for (const std::string& stored : lines) {
    const std::string_view line = stored;
    if (line.size() < 12 || line[1] != ' ' || line[2] != '[') continue;
    const size_t close = line.find(']', 3);
    if (close == std::string_view::npos) continue;
    FtpEntry entry;
    entry.isDirectory = line[0] == 'd';
    entry.isFile = !entry.isDirectory;
    entry.permType = "netware";
    entry.permissions = line.substr(3, close - 3);
    LineScanner scan{line.substr(close + 1)};
    scan.skipBlanks(false);
    entry.owner = scan.token(true);
    scan.skipBlanks(true);
    entry.size = leadingNumber64(scan.token(false));
    scan.skipBlanks(false);
    const std::string_view month = scan.token(false);
    scan.skipBlanks(false);
    const std::string_view day = scan.token(false);
    scan.skipBlanks(false);
    const std::string_view timeOrYear = scan.token(true);
    scan.skipBlanks(true);
    entry.name = scan.rest();
    if (entry.name.empty()) continue;
    QuorvanSysTime time = context.now;
    time.month = monthFromName(month);
    time.day = leadingNumber(day);
    applyTimeOrYear(time, timeOrYear, context.now);
    addEntry(listing, std::move(entry), localListingTime(time));
  }
}

bool isSimplePathList(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size() && i < 20; ++i)
    if (collapsed(lines[i]).find(' ') != std::string::npos) return false;
  return true;
}

void parseSimplePaths(std::vector<std::string>& lines, FtpListing& listing) {
  const QuorvanFileTime now = QuorvanFileTime::getCurrentGmt();
  for (std::string& line : lines) {
    line = trimmed(line, spaceChars);
    if (line.empty()) continue;
    FtpEntry entry;
    entry.name = line;
    addEntry(listing, std::move(entry), now);
  }
}

void parseTypeNames(std::vector<std::string>& lines, FtpListing& listing) {
  const QuorvanFileTime now = QuorvanFileTime::getCurrentGmt();
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = trimmed(lines[i], spaceChars);
    const size_t space = line.find(' ');
    if (line.size() < 5 || space == std::string_view::npos) continue;
    const std::string_view name = trimmedLeft(line.substr(space), " ");
    if (name.empty()) continue;
    FtpEntry entry;
    entry.name = name;
    entry.isDirectory = line.starts_with("dir");
    entry.isFile = !entry.isDirectory;
    addEntry(listing, std::move(entry), now);
  }
}

// The value of a fact "name=value;" in MLSD facts, found at the start or after a ';'. Absent: nullopt; a
// value without its closing ';' counts as absent with `unterminated` set.
std::optional<std::string_view> mlsdFact(std::string_view facts, std::string_view name,
                                         bool* unterminated = nullptr) {
  size_t at = std::string_view::npos;
  const std::string key = std::string{name} + "=";
  if (beginsWithIgnoreCase(facts, key)) {
    at = 0;
  } else if (const size_t found = indexOfNoCase(facts, ";" + key); found != std::string_view::npos) {
    at = found + 1;
  }
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + key.size();
  const size_t end = facts.find(';', start);
  if (end == std::string_view::npos) {
    if (unterminated) *unterminated = true;
    return std::nullopt;
  }
  return facts.substr(start, end - start);
}

// "YYYYMMDDHHMMSS[.sss]" in UTC.
std::optional<QuorvanFileTime> mlsdTime(std::string_view value) {
  if (value.size() < 14 || !std::all_of(value.begin(), value.begin() + 14, [](char c) { return isDigit(c); }))
    return std::nullopt;
  QuorvanSysTime time{};
  time.year = leadingNumber(value.substr(0, 4));
  time.month = leadingNumber(value.substr(4, 2));
  time.day = leadingNumber(value.substr(6, 2));
  time.hour = leadingNumber(value.substr(8, 2));
  time.minute = leadingNumber(value.substr(10, 2));
  time.second = leadingNumber(value.substr(12, 2));
  if (!time.isValid()) return std::nullopt;
  return time.toFileTime();
}

bool parseMlsdFacts(std::string_view facts, FtpEntry& entry, LogBase& log) {
  const std::optional<std::string_view> type = mlsdFact(facts, "type");
  if (!type) return false;
  if (equalsIgnoreCase(*type, "dir")) {
    entry.isDirectory = true;
  } else if (equalsIgnoreCase(*type, "file")) {
    entry.isFile = true;
  } else if (beginsWithIgnoreCase(*type, "OS.unix=slink") || equalsIgnoreCase(*type, "OS.unix=symlink")) {
    // "OS.unix=slink:" may carry the target after the colon; proftpd gives "OS.unix=symlink", with none,
    // where it lists the link itself (a link to "." or to a folder above it, which its LIST leaves out).
    entry.isFile = true;
    entry.isSymbolicLink = true;
    if (const size_t colon = type->find(':'); colon != std::string_view::npos)
      entry.linkTarget = type->substr(colon + 1);
  } else {
    return false;
  }
  // A mode whose file type is a link (octal 12 before the last four digits) says so whatever the type.
  if (const auto mode = mlsdFact(facts, "UNIX.mode"); mode && !entry.isSymbolicLink) {
    uint32_t bits = 0;
    const auto [end, error] = std::from_chars(mode->data(), mode->data() + mode->size(), bits, 8);
    if (error == std::errc{} && end == mode->data() + mode->size() && (bits & 0170000) == 0120000) {
      entry.isDirectory = false;
      entry.isFile = true;
      entry.isSymbolicLink = true;
    }
  }

  bool unterminated = false;
  if (const auto perm = mlsdFact(facts, "Perm", &unterminated)) {
    entry.permType = "mlsd";
    entry.permissions = *perm;
  }
  if (const auto group = mlsdFact(facts, "UNIX.group", &unterminated)) entry.group = *group;
  if (const auto owner = mlsdFact(facts, "UNIX.owner", &unterminated)) entry.owner = *owner;
  if (unterminated) {
    log.logError("Failed to parse permissions in MLSD line");
    log.logData("mlsd_line", facts);
    return false;
  }

  // A server may leave out the size and the time (RFC 3659 section 7.5): the entry is still listed.
  if (!entry.isDirectory) {
    if (const auto size = mlsdFact(facts, "size")) entry.size = leadingNumber64(*size);
  }
  if (const auto modify = mlsdFact(facts, "modify")) {
    if (const auto time = mlsdTime(*modify)) entry.lastModified = *time;
  }
  entry.created = entry.lastModified;
  if (const auto create = mlsdFact(facts, "create")) {
    if (const auto time = mlsdTime(*create)) entry.created = *time;
  }
  return true;
}

}  // namespace

void FtpListing::clear() {
  m_entries.clear();
  m_index.clear();
  format = 0;
}

void FtpListing::reserve(size_t count) {
  count = std::min(count, mostEntries);
  m_entries.reserve(count);
  m_index.reserve(count);
}

void FtpListing::add(FtpEntry entry) {
  const size_t index = m_entries.size();
  m_index[entry.name] = index;
  std::string lower = toLowerAscii(entry.name);
  if (lower != entry.name) m_index.try_emplace(std::move(lower), index);
  m_entries.push_back(std::move(entry));
}

int FtpListing::find(std::string_view name) const {
  if (const auto it = m_index.find(std::string{name}); it != m_index.end())
    return static_cast<int>(it->second);
  if (const auto it = m_index.find(toLowerAscii(name)); it != m_index.end())
    return static_cast<int>(it->second);
  return -1;
}

int monthFromName(std::string_view text) {
  const std::string lower = toLowerAscii(text.substr(0, 3));
  const auto at = [&](size_t i) { return i < lower.size() ? lower[i] : '\0'; };
  switch (at(0)) {
    case 'j':
      if (at(1) == 'u') return at(2) == 'n' ? 6 : (at(2) ? 7 : 1);
      return 1;
    case 'f': return 2;
    case 'm':
      if (at(1) == 'a') return at(2) == 'y' || at(2) == 'i' ? 5 : 3;
      return 1;
    case 'a': return at(1) == 'u' ? 8 : 4;
    case 's': return 9;
    case 'o': return 10;
    case 'n': return 11;
    case 'd': return 12;
    default: return 1;
  }
}

namespace {

// The length of the character that starts at `at`: a UTF-8 lead byte and its continuation bytes.
size_t characterLength(std::string_view text, size_t at) {
  size_t end = at + 1;
  while (end < text.size() && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) ++end;
  return end - at;
}

// Matches the token of `pattern` at `p` (not a "*") against the character of `name` at `n`; on a match sets
// the lengths taken of each. An unclosed "[" stands for itself.
bool tokenMatches(std::string_view pattern, size_t p, size_t& patternLength, std::string_view name, size_t n,
                  size_t& nameLength) {
  const char c = pattern[p];
  nameLength = characterLength(name, n);
  const std::string_view character = name.substr(n, nameLength);
  if (c == '?') {
    patternLength = 1;
    return true;
  }
  if (c == '[') {
    size_t q = p + 1;
    const bool negated = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
    if (negated) ++q;
    bool found = false;
    bool first = true;
    while (q < pattern.size() && (first || pattern[q] != ']')) {
      first = false;
      if (pattern[q] == '\\' && q + 1 < pattern.size()) ++q;
      const std::string_view low = pattern.substr(q, characterLength(pattern, q));
      q += low.size();
      std::string_view high = low;
      if (q + 1 < pattern.size() && pattern[q] == '-' && pattern[q + 1] != ']') {
        ++q;
        if (pattern[q] == '\\' && q + 1 < pattern.size()) ++q;
        high = pattern.substr(q, characterLength(pattern, q));
        q += high.size();
      }
      // UTF-8 keeps the order of the code points, so a range compares the bytes.
      if (low <= character && character <= high) found = true;
    }
    if (q < pattern.size()) {
      patternLength = q + 1 - p;
      return found != negated;
    }
    // No closing bracket: the "[" is an ordinary character.
  }
  size_t literal = p;
  if (c == '\\' && p + 1 < pattern.size()) ++literal;
  const size_t length = characterLength(pattern, literal);
  patternLength = literal + length - p;
  return pattern.substr(literal, length) == character;
}

}  // namespace

bool ftpHasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?[") != std::string_view::npos;
}

bool ftpLevelNamesHidden(std::string_view level) {
  return level.starts_with('.') || level.starts_with("\\.");
}

bool ftpWildcardMatch(std::string_view pattern, std::string_view name) {
  // "." and ".." name the folder itself and the one above it, never a name in it: no pattern takes them, so
  // that ".*" or ".?" reaches no file outside the folder listed.
  if (name == "." || name == "..") return false;
  // A leading dot is matched only by a dot in the pattern, as the servers' glob leaves hidden names.
  if (name.starts_with('.') && !ftpLevelNamesHidden(pattern)) return false;
  // Iterative, with one point to go back to: each token but "*" takes one character, so this is linear in
  // practice and never recursive.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    size_t patternLength = 0, nameLength = 0;
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && tokenMatches(pattern, p, patternLength, name, n, nameLength)) {
      p += patternLength;
      n += nameLength;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      mark += characterLength(name, mark);
      n = mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void keepMatching(FtpListing& listing, std::string_view folder, std::string_view namePattern) {
  FtpListing kept;
  kept.format = listing.format;
  for (const FtpEntry& entry : listing.entries()) {
    std::string_view name = entry.name;
    // Some servers give the names of a listed folder with the folder before them.
    if (!folder.empty() && name.starts_with(folder)) {
      const std::string_view rest = name.substr(folder.size());
      if (folder.ends_with('/'))
        name = rest;
      else if (rest.starts_with('/'))
        name = rest.substr(1);
    }
    if (ftpWildcardMatch(namePattern, name)) kept.add(entry);
  }
  listing = std::move(kept);
}

void leaveDotFolders(FtpListing& listing, std::string_view pattern) {
  const auto isDots = [](std::string_view level) { return level == "." || level == ".."; };
  const auto anyAtWildLevel = [&](std::string_view name) {
    std::string_view rest = pattern;
    for (;;) {
      const size_t p = rest.find('/'), n = name.find('/');
      if (p == std::string_view::npos || n == std::string_view::npos) return false;
      if (ftpHasWildcard(rest.substr(0, p)) && isDots(name.substr(0, n))) return true;
      rest.remove_prefix(p + 1);
      name.remove_prefix(n + 1);
    }
  };
  const size_t slash = pattern.rfind('/');
  if (slash == std::string_view::npos || !ftpHasWildcard(pattern.substr(0, slash))) return;
  FtpListing kept;
  kept.format = listing.format;
  for (const FtpEntry& entry : listing.entries())
    if (!anyAtWildLevel(entry.name)) kept.add(entry);
  listing = std::move(kept);
}

void parseMlsdListing(std::string_view text, FtpListing& listing, LogBase& log) {
  const LogContextExitor context{log, "parseMlsdEntries"};
  for (std::string_view line : splitLinesKeepEmpty(text)) {
    line = withoutLineEnd(line);
    if (log.isVerbose()) log.logData("Mlsd_line", line);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view facts = line.substr(0, space);
    if (containsSubstringNoCase(facts, "type=cdir;") || containsSubstringNoCase(facts, "type=pdir;"))
      continue;
    FtpEntry entry;
    entry.name = line.substr(space + 1);
    if (parseMlsdFacts(facts, entry, log)) listing.add(std::move(entry));
  }
}

void parseNlstListing(std::string_view text, FtpListing& listing, LogBase& log) {
  std::vector<std::string_view> lines = splitLinesKeepEmpty(text);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::string_view line : lines) {
    line = withoutLineEnd(line);
    if (log.isVerbose()) log.logData("Nlst_line", line);
    FtpEntry entry;
    entry.name = line;
    listing.add(std::move(entry));
  }
}

void parseListListing(std::string_view text, const FtpListContext& context, FtpListing& listing, bool quiet,
                      LogBase& log) {
  std::vector<std::string> lines;
  for (const std::string_view line : splitLinesKeepEmpty(text)) lines.emplace_back(line);
  const auto announce = [&](std::string_view name) {
    if (!quiet || log.isVerbose()) log.logInfo(name);
  };

  // The tests run in a fixed order, and each may leave its lines trimmed for the next. The Unix and Type 1
  // tests see them with the blanks at their ends, since their names may end in blanks.
  bool unix = false;
  for (const std::string& line : lines) {
    if (line.size() >= 12 && isUnixLine(trimmed(line, spaceChars))) {
      unix = true;
      break;
    }
  }
  if (unix) {
    announce("Unix/Linux directory listing");
    parseUnix(lines, context, listing, log);
    listing.format = static_cast<int>(FtpListingFormat::Unix);
    return;
  }
  if (isType1(lines)) {
    announce("Type 1 directory listing");
    parseType1(lines, listing);
    listing.format = static_cast<int>(FtpListingFormat::Type1);
    return;
  }
  for (std::string& line : lines) {
    if (line.size() >= 12) line = trimmed(line, spaceChars);
  }
  if (isOpenVms(lines)) {
    announce("OpenVMS directory listing");
    parseOpenVms(lines, listing, context.testMode, log);
    listing.format = static_cast<int>(FtpListingFormat::OpenVms);
    return;
  }
  bool netware = false;
  for (std::string& line : lines) {
    line = trimmed(line, spaceChars);
    if (isNetwareLine(line)) netware = true;
  }
  if (netware) {
    announce("Netware directory listing");
    parseNetware(lines, context, listing);
    listing.format = static_cast<int>(FtpListingFormat::Netware);
    return;
  }
  // The vendor formats, in the order that keeps each from taking another's listing.
  struct Vendor {
    std::string_view name;
    int code;
    bool (*detect)(const std::vector<std::string>&, LogBase&);
    void (*parse)(std::vector<std::string>&, const FtpListContext&, FtpListing&, LogBase&);
  };
  static constexpr Vendor vendors[] = {
      {"Connect:Enterprise EDI directory listing", 4,
       [](auto& l, LogBase&) { return isConnectEnterprise(l); },
       [](auto& l, auto& c, auto& f, LogBase&) { parseConnectEnterprise(l, c, f); }},
      {"EDI directory listing", 5, [](auto& l, LogBase&) { return isEdi(l); }, parseEdi},
      {"MVS directory listing", 8, [](auto& l, LogBase&) { return isMvs(l); }, parseMvs},
      {"MVS z/OS directory listing", 12, [](auto& l, LogBase&) { return isMvsZos(l); }, parseMvsZos},
      {"GXS directory listing", 7, isGxs, [](auto& l, auto& c, auto& f, LogBase&) { parseGxs(l, c, f); }},
      {"AS/400 directory listing", 6, [](auto& l, LogBase&) { return isAs400(l); }, parseAs400},
      {"U1 directory listing", 10, [](auto& l, LogBase&) { return isU1(l); },
       [](auto& l, auto& c, auto& f, LogBase&) { parseU1(l, c, f); }},
      {"Enterprise Gateway listing", 9, [](auto& l, LogBase&) { return isEnterpriseGateway(l); },
       [](auto& l, auto& c, auto& f, LogBase&) { parseEnterpriseGateway(l, c, f); }},
      {"CWAY directory listing", 13, isCway, [](auto& l, auto& c, auto& f, LogBase&) { parseCway(l, c, f); }},
      {"NonStop Tandem directory listing", 14, isTandem, parseTandem},
      {"Global eXchange Services listing", 14, [](auto& l, LogBase&) { return isGlobalExchange(l); },
       parseGlobalExchange},
  };
  for (const Vendor& vendor : vendors) {
    if (!vendor.detect(lines, log)) continue;
    announce(vendor.name);
    vendor.parse(lines, context, listing, log);
    announce(vendor.name);
    listing.format = vendor.code;
    return;
  }
  if (isSimplePathList(lines)) {
    announce("Simple One FilePath per Line");
    parseSimplePaths(lines, listing);
    announce("Simple One FilePath per Line");
    listing.format = static_cast<int>(FtpListingFormat::SimplePathList);
    return;
  }
  if (!lines.empty() && trimmed(lines[0], spaceChars) == "Type  Name") {
    announce("Simple Type/Name per Line");
    parseTypeNames(lines, listing);
    announce("Simple Type/Name per Line");
    listing.format = static_cast<int>(FtpListingFormat::SimpleTypeName);
    return;
  }
  log.logError("Unrecognized directory listing");
  listing.format = 0;
}

}  // namespace quorvan
