#include "text/codecs/uu.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"

namespace quorvan {
namespace {

constexpr std::string_view kBegin = "begin ";
constexpr size_t kLineBytes = 45;
constexpr size_t kGroupBytes = 3;
constexpr size_t kGroupSymbols = 4;

// Zero is written as a grave accent, because transports strip blanks.
char symbolOf(uint32_t bits) {
  return bits % 64 == 0 ? '`' : static_cast<char>(' ' + bits % 64);
}

// Beyond the end of the line stood blanks, which are zeros.
uint32_t valueAt(std::string_view line, size_t index) {
  return index < line.size() ? (line[index] - ' ') & 0x3F : 0;
}

void encodeLine(ByteView bytes, std::string& out) {
  out += symbolOf(static_cast<uint32_t>(bytes.size()));
  for (size_t start = 0; start < bytes.size(); start += kGroupBytes) {
    uint32_t group = 0;
    for (size_t i = start; i < start + kGroupBytes; ++i)
      group = group << 8 | (i < bytes.size() ? bytes[i] : 0);
    for (const int shift : {18, 12, 6, 0}) out += symbolOf(group >> shift);
  }
  out += "\r\n";
}

void decodeLine(std::string_view line, DataBuffer& out) {
  const MutableBytes bytes = out.extend(valueAt(line, 0));
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t inGroup = i % kGroupBytes;
    const size_t symbol = 1 + i / kGroupBytes * kGroupSymbols + inGroup;
    bytes[i] =
        static_cast<uint8_t>((valueAt(line, symbol) << 6 | valueAt(line, symbol + 1)) >> (4 - 2 * inGroup));
  }
}

std::string_view takeLine(std::string_view& text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  text.remove_prefix(std::min(line.size() + 1, text.size()));
  return firstLine(line);
}

// A line of data holds only the 64 symbols, of which the blank and the grave accent stand for zero.
bool wellFormed(std::string_view line) {
  return std::ranges::all_of(line, [](char c) { return c >= ' ' && c <= '`'; });
}

bool isEndLine(std::string_view line) {
  return equalsIgnoreCase(trimmed(line, blankChars), "end");
}

// The line of no data: its length symbol, blank or grave accent, with nothing after it but blanks or grave
// accents (the check symbol of old encoders).
bool isZeroLengthLine(std::string_view line) {
  return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '`' || c == '\t'; });
}

// A line whose length symbol gives no data, whatever follows that symbol: a line of no data, as a line of
// data is read by its length alone.
bool givesNoData(std::string_view line) {
  return isZeroLengthLine(line) || line.starts_with(' ') || line.starts_with('`');
}

// The length symbol and the symbols of the bytes that it gives. Encoders pad the last group and some add a
// check symbol; other text after the data, such as a sum written in other characters, is no data either, and
// is read as uudecode(1) and Python's uu read it: by the length alone.
std::string_view symbolsOf(std::string_view line) {
  return line.substr(0, 1 + (valueAt(line, 0) * 4 + 2) / 3);
}

// Whether text after a line's data holds what is no symbol of the encoding, which is left out.
bool holdsTextAfterData(std::string_view line) {
  return !wellFormed(line.substr(symbolsOf(line).size()));
}

// A line that holds data: a length and every symbol that length needs.
bool isDataLine(std::string_view line) {
  return wellFormed(symbolsOf(line)) && valueAt(line, 0) != 0 &&
         line.size() >= 1 + (valueAt(line, 0) + 2) / 3 * kGroupSymbols;
}

// Whether the text starts with the first line of another block: "begin " in any case, a mode and a name.
// Capitals are symbols of the encoding, so a line that holds data as its length says ("BEGIN $%..." from an
// encoder that writes zero as a blank) is data.
bool startsBlock(std::string_view text) {
  if (!beginsWithIgnoreCase(text, kBegin)) return false;
  const std::string_view line = firstLine(text.substr(0, text.find('\n')));
  const std::string_view rest = trimmedLeft(line.substr(kBegin.size()), blankChars);
  const std::string_view digits = leadingRun(rest, isDigit);
  if (!parseNumber<uint32_t>(digits, 8) || digits.size() == rest.size() || !isBlank(rest[digits.size()]) ||
      trimmed(rest.substr(digits.size()), blankChars).empty())
    return false;
  return !isDataLine(Uu::withoutTrailingTabs(line));
}

// Where the next line of data starts, when one stands before the "end" line, the next block or the end of
// the text. An end line in another case is passed over: it ends the block only where no line of data
// follows it, which is what is asked here.
const char* nextDataLine(std::string_view text) {
  while (!text.empty() && !startsBlock(text)) {
    const char* start = text.data();
    const std::string_view line = takeLine(text);
    if (trimmed(line, blankChars) == "end") return nullptr;
    if (isDataLine(Uu::withoutTrailingTabs(line))) return start;
  }
  return nullptr;
}

// The block ends at "end", in any case, or at its line of no data, either of them alone, and nowhere else.
// A line that is not well formed, or the next block's "begin " line, leaves the block unread. Read `strict`,
// so do a line of length zero that ends nothing, a line of data after the line of no data, and the end of
// the text, for a block that ends there cannot be known to be whole. Otherwise a line whose length symbol
// is zero ends the block whatever follows it, as uudecode(1) reads it, and the lines after it are no part of
// the file; an empty line, which has no length symbol, is passed over where data follows; the end of the
// text ends the block.
std::optional<DataBuffer> takeData(std::string_view& text, bool strict, size_t& linesCut) {
  DataBuffer data;
  // The line of data found after a line of no data: the lines before it do not end the block.
  const char* dataAhead = nullptr;
  while (!text.empty()) {
    if (startsBlock(text)) return std::nullopt;
    const char* start = text.data();
    const std::string_view written = takeLine(text);
    // "end" ends the block. Written in another case it ends it only where no line of data follows before the
    // next end: " END" is also a line of length zero, and "END" one of length 37, which a reader that knows
    // only "end" reads on past.
    if (isEndLine(written) && (trimmed(written, blankChars) == "end" || !nextDataLine(text))) return data;
    const bool noData = givesNoData(written);
    const bool zeroLength = written.starts_with(' ') || written.starts_with('`');
    if (noData && ((!strict && zeroLength) ||
                   ((!dataAhead || start >= dataAhead) && !(dataAhead = nextDataLine(text))))) {
      // The "end" line that follows the line of no data is the block's too.
      std::string_view rest = text;
      if (!rest.empty() && isEndLine(takeLine(rest))) text = rest;
      if (!isZeroLengthLine(written)) ++linesCut;
      return data;
    }
    // A line of data is read by its length; an empty line that ends nothing holds nothing.
    const std::string_view line = Uu::withoutTrailingTabs(written);
    const std::string_view symbols = noData ? line.substr(0, 1) : symbolsOf(line);
    if (!wellFormed(symbols) || (strict && noData)) return std::nullopt;
    if (noData ? !isZeroLengthLine(written) : symbols.size() < line.size() && holdsTextAfterData(line))
      ++linesCut;
    decodeLine(symbols, data);
  }
  if (strict) return std::nullopt;
  return data;
}

// Reads the block whose "begin " has just been passed. A "begin " line without a mode and a name gives none;
// a block that cannot be read sets `unreadable`.
std::optional<Uu::File> takeBlock(std::string_view& text, bool strict, bool& unreadable) {
  text = trimmedLeft(text, blankChars);
  const std::string_view digits = leadingRun(text, isDigit);
  const auto mode = parseNumber<uint32_t>(digits, 8);
  if (!mode || digits.size() == text.size() || !isBlank(text[digits.size()])) return std::nullopt;

  text.remove_prefix(digits.size());
  const std::string_view name = trimmedLeft(takeLine(text), blankChars);
  if (name.empty()) return std::nullopt;
  size_t linesCut = 0;
  std::optional<DataBuffer> data = takeData(text, strict, linesCut);
  unreadable = !data;
  if (!data) return std::nullopt;
  return Uu::File{intToOctal(*mode), std::string{name}, std::move(*data), linesCut};
}

// The block of the first "begin " line that has a mode and a name. A "begin " line without them is text
// ("begin the meeting at noon"), and the lines after it are looked at for a block.
// `readTo` is where the block read ends, after the line that ends it.
std::optional<Uu::File> firstBlock(std::string_view text, bool strict, bool& unreadable, size_t& readTo) {
  const char* const start = text.data();
  for (; !text.empty(); takeLine(text)) {
    if (!beginsWithIgnoreCase(text, kBegin)) continue;
    std::string_view block = text.substr(kBegin.size());
    auto file = takeBlock(block, strict, unreadable);
    readTo = static_cast<size_t>(block.data() - start);
    if (file || unreadable) return file;
  }
  return std::nullopt;
}

std::string_view fieldOr(std::string_view field, std::string_view fallback) {
  field = firstLine(trimmed(field));
  return field.empty() ? fallback : field;
}

}  // namespace

std::string Uu::uuEncode(ByteView bytes, std::string_view mode, std::string_view fileName) {
  if (bytes.empty()) return {};

  std::string text{kBegin};
  text.append(fieldOr(mode, kDefaultMode))
      .append(" ")
      .append(fieldOr(fileName, kDefaultFileName))
      .append("\r\n");
  for (size_t start = 0; start < bytes.size(); start += kLineBytes) {
    encodeLine(bytes.subspan(start, std::min(kLineBytes, bytes.size() - start)), text);
  }
  text += "`\r\nend\r\n";
  return text;
}

std::optional<Uu::File> Uu::uuDecode(std::string_view text, bool* unreadable) {
  bool failed = false;
  size_t readTo = 0;
  auto file = firstBlock(text, false, failed, readTo);
  if (unreadable) *unreadable = failed;
  return file;
}

std::optional<Uu::File> Uu::uuDecodeText(std::string_view text, bool* unreadable, size_t* readTo) {
  bool failed = false;
  size_t end = 0;
  auto file = firstBlock(text, true, failed, end);
  if (unreadable) *unreadable = failed;
  if (readTo) *readTo = file ? end : 0;
  return file;
}

Uu::LineKind Uu::lineKind(std::string_view line) {
  line = firstLine(line);
  if (isEndLine(line)) return LineKind::End;
  if (givesNoData(line)) return LineKind::NoData;
  if (isDataLine(withoutTrailingTabs(line))) return LineKind::Data;
  return LineKind::Other;
}

void Uu::logLinesCut(const File& file, LogBase& log) {
  if (file.linesCut == 0) return;
  log.logInfo(
      "Lines of the uuencoded block held text after the data that their length gives, which was "
      "left out.");
  log.logDataLong("linesCut", static_cast<int64_t>(file.linesCut));
}

bool Uu::namesUuencode(std::string_view encoding) {
  encoding = trimmed(encoding);
  static constexpr std::string_view names[] = {"uuencode", "x-uuencode", "uue", "x-uue"};
  return std::ranges::any_of(names, [&](std::string_view name) { return equalsIgnoreCase(encoding, name); });
}

std::string_view Uu::withoutTrailingTabs(std::string_view line) {
  const size_t last = line.find_last_not_of(" \t");
  return line.substr(0, line.find('\t', last == std::string_view::npos ? 0 : last + 1));
}

std::vector<Uu::File> Uu::extractUuBlocks(std::string_view text) {
  std::vector<File> files;
  while (const auto halves = separateAt(text, kBegin)) {
    text = halves->after;
    bool unreadable = false;
    if (auto file = takeBlock(text, false, unreadable)) files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace quorvan
