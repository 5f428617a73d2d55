// The LIST formats of IBM midrange and mainframe systems, NonStop servers and EDI mailbox services.
#include <algorithm>

#include "transfer/ftp/ftp_listing_parse.h"

namespace quorvan::listing {
namespace {

// Up to `count` decimal numbers separated by `separator`, as "%d/%d/%d" reads them: how many were read.
int readSeparated(std::string_view text, char separator, int* out, int count) {
  int read = 0;
  while (read < count) {
    const std::string_view digits = leadingRun(text, [](char c) { return isDigit(c) || c == '-'; });
    if (digits.empty() || digits == "-") return read;
    out[read++] = leadingNumber(digits);
    text.remove_prefix(digits.size());
    if (read == count) break;
    if (!text.starts_with(separator)) return read;
    text.remove_prefix(1);
  }
  return read;
}

size_t countOf(std::string_view text, char c) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

void clockOrMidnight(QuorvanSysTime& time, std::string_view text, bool withSeconds) {
  int hms[3] = {};
  const int need = withSeconds ? 3 : 2;
  if (readSeparated(text, ':', hms, need) == need) {
    time.hour = hms[0];
    time.minute = hms[1];
    time.second = withSeconds ? hms[2] : 0;
    if (!withSeconds) time.detail.hasSeconds = false;
  } else {
    time.hour = time.minute = time.second = 0;
    time.detail.hasTimeOfDay = false;
  }
}

void addFile(FtpListing& listing, std::string_view name, int64_t size, const QuorvanSysTime& time,
             std::string_view owner = {}) {
  FtpEntry entry;
  entry.name = name;
  entry.isFile = true;
  entry.size = size;
  entry.owner = owner;
  addEntry(listing, std::move(entry), localListingTime(time));
}

}  // namespace

bool isConnectEnterprise(const std::vector<std::string>& lines) {
  const size_t from = lines.size() > 5 ? lines.size() - 5 : 0;
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].find("Total number of batches listed") != std::string::npos) return true;
  return false;
}

bool isEdi(const std::vector<std::string>& lines) {
  return !lines.empty() && containsSubstring(lines[0], "Control #") &&
         containsSubstring(lines[0], "Sender ID");
}

bool isMvs(const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  const std::string& first = lines[0];
  return first.starts_with("Volume Unit") && containsSubstring(first, "Recfm") &&
         containsSubstring(first, "Lrecl") && containsSubstring(first, "BlkSz") &&
         containsSubstring(first, "Dsorg") && containsSubstring(first, "Dsname");
}

bool isMvsZos(const std::vector<std::string>& lines) {
  return !lines.empty() && containsSubstring(lines[0], " CT=") && containsSubstring(lines[0], " BID=");
}

bool isGxs(const std::vector<std::string>& lines, LogBase& log) {
  for (size_t i = 0; i < lines.size() && i < 20; ++i) {
    if (containsSubstring(lines[i], "*MEM") || containsSubstring(lines[i], "*FILE") ||
        containsSubstring(lines[i], "*STMF")) {
      log.logInfo("Looks like an AS/400 directory listing...");
      return false;
    }
  }
  for (size_t i = 0; i < lines.size() && i < 5; ++i) {
    const std::string& line = lines[i];
    if (containsSubstring(line, "Filename") && containsSubstring(line, "Sender") &&
        containsSubstring(line, "Class") && containsSubstring(line, "Size"))
      return true;
  }
  return false;
}

bool isAs400(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size() && i < 5; ++i) {
    const std::string line = collapsed(lines[i]);
    if (line.empty() || line.starts_with("250")) continue;
    const std::vector<std::string_view> fields = fieldsOf(line);
    switch (fields.size()) {
      case 1:
      case 2:
      case 4: return false;
      case 3:
        if (fields[1] != "*MEM") return false;
        break;
      case 5:
        if (containsSubstring(line, "*DOC")) return true;
        break;
      default:
        if (containsSubstring(line, "*STMF")) return true;
        if ((!containsChar(fields[2], '/') && !containsChar(fields[2], '.')) || !containsChar(fields[3], ':'))
          return false;
    }
  }
  return true;
}

bool isU1(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size() && i < 4; ++i) {
    std::string squeezed = lines[i];
    std::erase(squeezed, ' ');
    if (trimmed(squeezed, spaceChars) == "sizedatetimename") return true;
  }
  return false;
}

bool isEnterpriseGateway(const std::vector<std::string>& lines) {
  const auto isNumber = [](std::string_view field) {
    return std::all_of(field.begin(), field.end(), [](char c) { return isDigit(c); });
  };
  for (size_t i = 0; i < lines.size() && i < 5; ++i) {
    const std::string line = collapsed(lines[i]);
    if (line.empty() || line.starts_with("226 Transfer")) return true;
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.size() != 9 || isNumber(fields[0]) || !isNumber(fields[1]) || !isNumber(fields[3]) ||
        !isNumber(fields[4]) || !isNumber(fields[6]))
      return false;
  }
  return true;
}

bool isCway(const std::vector<std::string>& lines, LogBase& log) {
  for (size_t i = 0; i < lines.size() && i < 10; ++i) {
    const std::string& line = lines[i];
    if (containsSubstring(line, "*DOC") || containsSubstring(line, "*MEM") ||
        containsSubstring(line, "*FILE") || containsSubstring(line, "*STMF")) {
      log.logInfo("Looks like an AS/400 directory listing...");
      return false;
    }
    if (containsSubstring(line, "MSGKEY") && containsSubstring(line, "Sender")) {
      log.logInfo("Looks like a GXS directory listing...");
      return false;
    }
  }
  bool found = false;
  for (size_t i = 0; i < lines.size() && i < 5; ++i) {
    const std::string line = collapsed(lines[i]);
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.size() != 7) continue;
    if (!containsChar(fields[3], '.') || countOf(fields[5], '.') != 2) return false;
    found = true;
  }
  return found;
}

bool isTandem(const std::vector<std::string>& lines, LogBase& log) {
  for (size_t i = 0; i < lines.size() && i < 4; ++i) {
    if (log.isVerbose()) log.logData("line", lines[i]);
    const std::string_view line = trimmedRight(lines[i], "\r");
    if (line.starts_with("File") && line.ends_with("RWEP")) return true;
  }
  return false;
}

bool isGlobalExchange(const std::vector<std::string>& lines) {
  return !lines.empty() && lines[0].starts_with("Sender") && containsSubstring(lines[0], "ILOG");
}

void parseAs400(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
                LogBase& log) {
  bool skipped250 = false;
  for (std::string& stored : lines) {
    stored = collapsed(stored);
    std::string_view line = stored;
    if (!skipped250 && line.starts_with("250 ")) {
      skipped250 = true;
      continue;
    }
    std::vector<std::string_view> fields;
    while (!line.empty() && fields.size() < 5) {
      const size_t space = line.find(' ');
      fields.push_back(line.substr(0, space));
      line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    }
    if (!line.empty()) fields.push_back(line);
    std::string_view owner, size, date, clock, type, name;
    switch (fields.size()) {
      case 6:
        owner = fields[0], size = fields[1], date = fields[2], clock = fields[3], type = fields[4],
        name = fields[5];
        break;
      case 5:
        owner = size = fields[0], date = fields[1], clock = fields[2], type = fields[3], name = fields[4];
        break;
      case 3: owner = fields[0], type = fields[1], name = fields[2]; break;
      default: continue;
    }
    QuorvanSysTime time = context.now;
    int parts[3] = {};
    if (containsChar(date, '/') && readSeparated(date, '/', parts, 3) == 3) {
      time.month = parts[0], time.day = parts[1], time.year = widenYear(parts[2]);
    } else if (!date.empty() && readSeparated(date, '.', parts, 3) == 3) {
      time.day = parts[0], time.month = parts[1], time.year = widenYear(parts[2]);
    }
    clockOrMidnight(time, clock, true);

    FtpEntry entry;
    entry.owner = owner;
    entry.size = leadingNumber64(size);
    entry.isDirectory = containsSubstring(type, "DIR") || name.ends_with('/');
    if (entry.isDirectory && name.ends_with('/')) name.remove_suffix(1);
    entry.isFile = !entry.isDirectory;
    entry.name = name;
    if (context.testMode) log.logDataLong("fileSize", entry.size), log.logData("filename", entry.name);
    addEntry(listing, std::move(entry), localListingTime(time));
  }
}

void parseMvs(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
              LogBase& log) {
  for (size_t i = 1; i < lines.size(); ++i) {
    if (context.testMode) log.logData("line", lines[i]);
    if (lines[i].starts_with("Volume Unit")) {
      if (context.testMode) log.logInfo("Reached end of dir listing because Volume Unit found.");
      break;
    }
    std::string line;
    bool space = false;
    for (const char c : lines[i]) {
      const bool white = c == ' ' || c == '\t' || c == '\r' || c == '\n';
      if (white && space) continue;
      line += white ? ' ' : c;
      space = white;
    }
    const std::vector<std::string_view> fields = quotedFieldsOf(line);
    std::string_view size = "0", name, date;
    if (fields.size() >= 10) {
      size = fields[7], name = fields[9], date = fields[2];
    } else if (fields.size() == 9) {
      size = fields[6], name = fields[8], date = fields[2];
    } else if (fields.size() == 4 || fields.size() == 2 ||
               (fields.size() == 5 && containsSubstring(line, "Error determining attributes"))) {
      name = fields.back();
    } else {
      if (context.testMode) log.logDataLong("numFields", fields.size()), log.logInfo("Skipping line...");
      continue;
    }
    if (name.empty()) continue;
    QuorvanSysTime time = context.now;
    int ymd[3] = {};
    if (!date.empty() && readSeparated(date, '/', ymd, 3) == 3) {
      time.year = ymd[0], time.month = ymd[1], time.day = ymd[2];
      time.hour = time.minute = time.second = 0;
      time.detail.hasTimeOfDay = time.detail.hasSeconds = false;
    }
    if (context.testMode) log.logData("filename", name), log.logData("fileSize", size);
    addFile(listing, name, leadingNumber64(size), time);
  }
}

void parseMvsZos(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
                 LogBase& log) {
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with("226 List complete")) break;
    if (!containsSubstring(line, "BID=") || !containsSubstring(line, "CT=")) continue;
    const std::vector<std::string_view> fields = quotedFieldsOf(line);
    if (fields.size() < 4) continue;
    std::string name{fields[3]};
    if (const size_t bid = name.find("BID="); bid != std::string::npos) name.erase(bid, 4);
    if (name.empty()) continue;
    QuorvanSysTime time = context.now;
    if (name.size() > 12 && containsChar(name, '.')) {
      int parts[6] = {};
      if (readFixedNumbers(std::string_view{name}.substr(name.rfind('.') + 1), {2, 2, 2, 2, 2, 2}, parts) ==
          6) {
        time.year = 2000 + parts[0], time.month = parts[1], time.day = parts[2];
        time.hour = parts[3], time.minute = parts[4], time.second = parts[5];
      }
    }
    if (context.testMode) log.logData("filename", name), log.logDataLong("fileSize", 0);
    addFile(listing, name, 0, time);
  }
}

void parseTandem(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
                 LogBase&) {
  size_t start = 0;
  while (start < lines.size()) {
    const std::string_view line = trimmedRight(lines[start], "\r");
    ++start;
    if (line.starts_with("File") && line.ends_with("RWEP")) break;
  }
  for (size_t i = start; i < lines.size(); ++i) {
    lines[i] = collapsed(lines[i]);
    const std::vector<std::string_view> fields = fieldsOf(lines[i]);
    if (fields.size() < 5 || countOf(fields[3], '-') != 2 || countOf(fields[4], ':') != 2) continue;
    const std::string_view name = fields[0];
    if (name == "." || name == ".." || listing.find(name) >= 0) continue;
    QuorvanSysTime time = context.now;
    const std::string_view date = fields[3];
    const size_t dash1 = date.find('-'), dash2 = date.rfind('-');
    if (dash1 > 0 && dash2 > dash1 + 1 && dash2 + 1 < date.size()) {
      time.day = leadingNumber(date.substr(0, dash1));
      time.month = monthFromName(toLowerAscii(date.substr(dash1 + 1, dash2 - dash1 - 1)));
      const int year = leadingNumber(date.substr(dash2 + 1));
      time.year = year < 51 ? 2000 + year : 1900 + year;
    }
    clockOrMidnight(time, fields[4], true);
    addFile(listing, name, 0, time);
  }
}

void parseConnectEnterprise(std::vector<std::string>& lines, const FtpListContext& context,
                            FtpListing& listing) {
  for (std::string& stored : lines) {
    stored = collapsed(stored);
    const std::vector<std::string_view> fields = fieldsOf(stored);
    if (fields.size() < 9) continue;
    FtpEntry entry;
    if (fields[0].size() >= 10) {
      entry.permType = "batchStatusFlags";
      entry.permissions = fields[0].substr(0, 10);
    }
    entry.owner = fields[3];
    entry.size = leadingNumber64(fields[4]);
    entry.isFile = true;
    QuorvanSysTime time = context.now;
    time.month = monthFromName(fields[5]);
    time.day = leadingNumber(fields[6]);
    applyTimeOrYear(time, fields[7], context.now);
    for (size_t i = 8; i < fields.size(); ++i) {
      if (i > 8) entry.name += ' ';
      entry.name += fields[i];
    }
    if (!fields[3].empty()) entry.name += "." + std::string{fields[3]};
    addEntry(listing, std::move(entry), localListingTime(time));
  }
}

void parseEdi(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
              LogBase& log) {
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string line{trimmedRight(lines[i], "\r")};
    const std::vector<std::string_view> fields = quotedFieldsOf(line);
    if (fields.size() < 7) continue;
    QuorvanSysTime time = context.now;
    int parts[4] = {};
    const std::string_view stamp = fields[5];
    const size_t slash = stamp.find('/');
    if (slash != std::string_view::npos && readFixedNumbers(stamp.substr(0, slash), {2, 2}, parts) == 2 &&
        readFixedNumbers(stamp.substr(slash + 1), {2, 2}, parts + 2) == 2) {
      time.month = parts[0], time.day = parts[1], time.hour = parts[2], time.minute = parts[3];
      time.second = 0;
      time.detail.hasSeconds = false;
    }
    const std::string name = std::string{fields[6]} + "." + std::string{fields[0]};
    if (context.testMode) log.logData("filename", name), log.logData("fileSize", fields[4]);
    addFile(listing, name, leadingNumber64(fields[4]), time, fields[3]);
  }
}

void parseGxs(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing) {
  size_t start = 0;
  bool header = false;
  while (start < lines.size() && !header) {
    const std::string& line = lines[start++];
    header = containsSubstring(line, "Filename") && containsSubstring(line, "Sender") &&
             containsSubstring(line, "Class") && containsSubstring(line, "Size");
  }
  if (!header) return;
  for (size_t i = start; i < lines.size(); ++i) {
    lines[i] = collapsed(lines[i]);
    if (lines[i].starts_with("250")) continue;
    const std::vector<std::string_view> fields = fieldsOf(lines[i]);
    if (fields.size() != 7) continue;
    FtpEntry entry;
    entry.name = fields[0];
    entry.owner = fields[1];
    entry.group = fields[2];
    entry.isFile = true;
    entry.size = leadingNumber64(withoutLeadingZeros(fields[4]));
    QuorvanSysTime time = context.now;
    int ymd[3] = {};
    if (readFixedNumbers(fields[5], {2, 2, 2}, ymd) == 3)
      time.year = widenYear(ymd[0]), time.month = ymd[1], time.day = ymd[2];
    int hms[3] = {};
    if (readFixedNumbers(fields[6], {2, 2, 2}, hms) == 3) {
      time.hour = hms[0], time.minute = hms[1], time.second = hms[2];
    } else {
      time.hour = time.minute = time.second = 0;
      time.detail.hasTimeOfDay = false;
    }
    addEntry(listing, std::move(entry), localListingTime(time));
  }
}

void parseGlobalExchange(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing,
                         LogBase& log) {
  const LogContextExitor logContext{log, "populateFromGlobalExchangeSvcs"};
  size_t start = 0;
  size_t column = std::string::npos;
  while (start < lines.size()) {
    const std::string& line = lines[start++];
    if (line.starts_with("Sender") && (column = line.find("ILOG")) != std::string::npos) break;
  }
  if (column == std::string::npos) return;
  for (size_t i = start; i < lines.size(); ++i) {
    lines[i] = trimmed(lines[i], spaceChars);
    const std::string& line = lines[i];
    if (line.size() < column + 1 || column == 0) continue;
    const std::string owner{trimmed(std::string_view{line}.substr(0, column - 1), " \t")};
    const std::string rest = collapsed(std::string_view{line}.substr(column));
    const std::vector<std::string_view> fields = fieldsOf(rest);
    if (fields.size() != 4) continue;
    QuorvanSysTime time = context.now;
    const std::string_view stamp = fields[2];
    if (stamp.size() >= 13) {
      time.day = leadingNumber(stamp.substr(0, 2));
      time.month = monthFromName(stamp.substr(2, 3));
      time.year = widenYear(leadingNumber(stamp.substr(5, 2)));
      time.second = 0;
      clockOrMidnight(time, stamp.substr(8), false);
    }
    addFile(listing, fields[3], 0, time, owner);
  }
}

void parseEnterpriseGateway(std::vector<std::string>& lines, const FtpListContext& context,
                            FtpListing& listing) {
  for (std::string& stored : lines) {
    stored = collapsed(stored);
    const std::vector<std::string_view> fields = fieldsOf(stored);
    if (fields.size() != 9) continue;
    FtpEntry entry;
    if (fields[0].size() >= 10) {
      entry.permType = "batchStatusFlags";
      entry.permissions = fields[0].substr(0, 10);
    }
    entry.owner = fields[2];
    entry.size = leadingNumber64(fields[3]);
    entry.isFile = true;
    entry.name = fields[8];
    QuorvanSysTime time = context.now;
    time.month = monthFromName(fields[5]);
    time.day = leadingNumber(fields[6]);
    clockOrMidnight(time, fields[7], false);
    addEntry(listing, std::move(entry), localListingTime(time));
  }
}

void parseCway(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing) {
  for (std::string& stored : lines) {
    stored = collapsed(stored);
    const std::vector<std::string_view> fields = fieldsOf(stored);
    if (fields.size() != 7) continue;
    QuorvanSysTime time = context.now;
    int dm[2] = {};
    if (readSeparated(fields[3], '.', dm, 2) == 2) {
      time.day = dm[0], time.month = dm[1];
      time.year = leadingNumber(fields[4]);
    }
    std::string clock{fields[5]};
    std::replace(clock.begin(), clock.end(), '.', ':');
    clockOrMidnight(time, clock, true);
    addFile(listing, fields[6], leadingNumber64(withoutLeadingZeros(fields[2])), time, fields[0]);
  }
}

void parseU1(std::vector<std::string>& lines, const FtpListContext& context, FtpListing& listing) {
  for (std::string& stored : lines) {
    stored = collapsed(stored);
    const std::vector<std::string_view> fields = fieldsOf(stored);
    const bool directory = containsSubstring(stored, "<DIR>");
    if (fields.size() != (directory ? 5u : 4u)) continue;
    if (countOf(fields[1], '-') != 2 || countOf(fields[2], ':') != 2) continue;
    const std::string_view name = fields[3];
    if (name == "." || name == ".." || listing.find(name) >= 0) continue;
    QuorvanSysTime time = context.now;
    const std::string_view date = fields[1];
    const size_t dash1 = date.find('-'), dash2 = date.rfind('-');
    if (dash1 > 0 && dash2 > dash1 + 1) {
      time.month = monthFromName(date.substr(0, dash1));
      time.day = leadingNumber(date.substr(dash1 + 1, dash2 - dash1 - 1));
      time.year = leadingNumber(date.substr(dash2 + 1));
    }
    clockOrMidnight(time, fields[2], true);
    FtpEntry entry;
    entry.name = name;
    entry.isDirectory = directory;
    entry.isFile = !directory;
    entry.size = leadingNumber64(withoutLeadingZeros(fields[0]));
    addEntry(listing, std::move(entry), localListingTime(time));
  }
}

}  // namespace quorvan::listing
