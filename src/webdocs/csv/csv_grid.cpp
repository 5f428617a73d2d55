#include "webdocs/csv/csv_grid.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/wildcard.h"
#include "core/windows1252.h"
#include "files/fs/file_sys.h"

namespace quorvan {
namespace {

constexpr std::string_view kCsvBlanks = " \t\r\n";

// Bytes, with A-Z folded unless the case counts.
int compareText(std::string_view a, std::string_view b, bool caseSensitive) {
  if (caseSensitive) return a.compare(b);
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(toLowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(toLowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string nameField(std::string_view record, size_t n, const CsvDialect& dialect) {
  CsvRecordScanner scanner{record, dialect};
  const auto field = scanner.find(n);
  return field ? decodeCsvField(record.substr(field->start, field->end - field->start), dialect) : "";
}

// A sort key: its first eight bytes (folded when the case does not count) as a number that orders as they
// do, so that most comparisons need not look at the text.
struct SortKey {
  uint64_t head;
  size_t row;
};

uint64_t headOf(std::string_view text, bool caseSensitive) {
  uint64_t head = 0;
  const size_t size = std::min<size_t>(text.size(), 8);
  for (size_t i = 0; i < size; ++i) {
    const char c = caseSensitive ? text[i] : toLowerAscii(text[i]);
    head |= uint64_t{static_cast<unsigned char>(c)} << (56 - 8 * i);
  }
  return head;
}

}  // namespace

int _qvGrid::loadCsvSb(std::string_view text, char defaultDelimiter, LogBase& log) {
  LogContextExitor context{log, "loadCsvSb"};
  if (!m_explicitDelimiter) m_dialect.delimiter = defaultDelimiter;
  log.logData("delimiter", std::string_view{&m_dialect.delimiter, 1});
  log.logDataLong("explicitDelimiter", m_explicitDelimiter ? 1 : 0);

  m_rows.clear();
  m_columnMap.clear();
  forgetIndex();
  const std::vector<FieldSpan> records = splitCsvRecords(text, m_dialect);
  log.logDataLong("lineCount", static_cast<int64_t>(records.size()));
  const auto recordText = [&](size_t i) {
    return text.substr(records[i].start, records[i].end - records[i].start);
  };

  bool chosen = false;
  size_t first = 0;
  if (m_hasColumnNames && !records.empty()) {
    m_columnNames = recordText(0);
    first = 1;
    if (!m_explicitDelimiter) {
      chooseDelimiter(m_columnNames);
      log.logInfo(m_dialect.delimiter == ',' ? "Auto-choosing comma for delimiter."
                                             : "Auto-choosing semicolon for delimiter.");
      chosen = true;
    }
    rebuildColumnMap();
  }

  size_t last = records.size();
  while (last > first && isWhitespaceOnly(recordText(last - 1))) --last;
  if (last < records.size())
    log.logDataLong("numTrailingEmptyRows", static_cast<int64_t>(records.size() - last));

  // The rows keep their offsets in the text, which is taken whole.
  m_text.assign(text.substr(0, last > first ? records[last - 1].end : 0));
  m_unused = 0;
  m_rows.resize(last - first);
  for (size_t i = first; i < last; ++i)
    m_rows[i - first] = Row{records[i].start, records[i].end - records[i].start};
  log.logDataLong("numRows", static_cast<int64_t>(m_rows.size()));

  if (!m_rows.empty() && !m_explicitDelimiter && !chosen) {
    chooseDelimiter(textOf(m_rows.front()));
    log.logInfo(m_dialect.delimiter == ',' ? "Auto-choosing comma for delimiter"
                                           : "Auto-choosing semi-colon for delimiter");
  }
  return getNumRows();
}

// More commas than semicolons outside quotes choose ','; anything else ';'.
void _qvGrid::chooseDelimiter(std::string_view record) {
  size_t commas = 0;
  size_t semicolons = 0;
  bool quoted = false;
  for (const char c : record) {
    if (m_dialect.quotes && c == '"') quoted = !quoted;
    if (quoted) continue;
    commas += c == ',';
    semicolons += c == ';';
  }
  m_dialect.delimiter = commas > semicolons ? ',' : ';';
}

void _qvGrid::rebuildColumnMap() {
  m_columnMap.clear();
  const size_t count = countCsvFields(m_columnNames, m_dialect);
  CsvRecordScanner scanner{m_columnNames, m_dialect};
  for (size_t i = 0; i < count; ++i) {
    const auto field = scanner.find(i);
    if (!field) break;
    const std::string name = decodeCsvField(
        std::string_view{m_columnNames}.substr(field->start, field->end - field->start), m_dialect);
    m_columnMap.insert_or_assign(std::string{trimmed(name, kCsvBlanks)}, static_cast<int>(i));
  }
}

std::string _qvGrid::saveCsvSb() const {
  const std::string_view ending = m_crlf ? "\r\n" : "\n";
  size_t size = m_columnNames.size() + ending.size();
  for (const Row& row : m_rows) size += row.size + ending.size();

  std::string out;
  out.reserve(size);
  if (m_hasColumnNames) out.append(m_columnNames).append(ending);
  for (const Row& row : m_rows) out.append(textOf(row)).append(ending);
  return out;
}

void _qvGrid::clearGrid() {
  m_rows.clear();
  m_text.clear();
  m_unused = 0;
  m_columnNames.clear();
  m_columnMap.clear();
  forgetIndex();
  m_index.decoded = {};
  m_decoded = {};
}

void _qvGrid::storeRecord(Row& row, std::string_view text) {
  // The text may be a view of the buffer, which appending can move.
  const std::string copy{text};
  m_unused += row.size;
  row.offset = m_text.size();
  row.size = copy.size();
  m_text += copy;
  forgetIndex();
  reclaim();
}

void _qvGrid::reclaim() {
  constexpr size_t worthCompacting = 1 << 20;
  if (m_unused > worthCompacting && m_unused > m_text.size() / 2) compact();
}

void _qvGrid::compact() {
  std::string text;
  text.reserve(m_text.size() - m_unused);
  for (Row& row : m_rows) {
    const size_t offset = text.size();
    text += textOf(row);
    row.offset = offset;
  }
  m_text = std::move(text);
  m_unused = 0;
  forgetIndex();
}

size_t _qvGrid::memoryUsage() const {
  return m_text.capacity() + m_rows.capacity() * sizeof(Row) + m_decoded.capacity() +
         m_index.fields.capacity() * sizeof(IndexedField) +
         m_index.cells.capacity() * sizeof(std::string_view) + m_index.decoded.capacity();
}

void _qvGrid::reindex(const Row& row) const {
  FieldIndex& index = m_index;
  const std::string_view record = textOf(row);
  index.count = indexCsvFields(record, m_dialect, index.fields, kIndexedFields);
  index.resumeAt = index.fields.empty() ? 0 : index.fields.back().rawStart();

  // A field's text is no longer than its raw bytes, so a buffer with room for those of every field to decode
  // holds their texts, and does not move once the views of it are made.
  size_t room = 0;
  for (const IndexedField& field : index.fields) room += field.plain ? 0 : field.end - field.start;
  index.decoded.resize(room);
  char* const decoded = index.decoded.data();
  char* end = decoded;
  index.cells.resize(index.fields.size());
  for (size_t i = 0; i < index.fields.size(); ++i) {
    const IndexedField& field = index.fields[i];
    const std::string_view bytes{record.data() + field.start, field.end - field.start};
    if (field.plain) {
      index.cells[i] = bytes;
      continue;
    }
    char* const start = end;
    end = decodeCsvFieldTo(bytes, m_dialect, start);
    index.cells[i] = std::string_view{start, static_cast<size_t>(end - start)};
  }
  index.decoded.resize(static_cast<size_t>(end - decoded));
  index.offset = row.offset;
  index.size = row.size;
}

std::string_view _qvGrid::cellText(const Row& row, size_t column) const {
  std::string_view text;
  if (column <= kMaxFieldIndex) {
    const FieldIndex& index = indexOf(row);
    if (column < index.cells.size()) {
      text = index.cells[column];
    } else if (column < index.count) {
      // Past the fields kept: scanned from the last of them.
      const std::string_view record = textOf(row);
      CsvRecordScanner scanner{record, m_dialect};
      scanner.resumeAt(index.cells.size() - 1, index.resumeAt);
      if (const auto field = scanner.find(column)) {
        decodeCsvField(record.substr(field->start, field->end - field->start), m_dialect, m_decoded);
        text = m_decoded;
      }
    }
  }
  return m_autoTrim ? trimmed(text, kCsvBlanks) : text;
}

bool _qvGrid::getCell(int row, int column, std::string& out) const {
  out.clear();
  const auto cell = cellView(row, column);
  if (!cell) return false;
  out = *cell;
  return true;
}

bool _qvGrid::setCell(int row, int column, std::string_view value) {
  if (row < 0 || column < 0 || row > kMaxRows) return false;
  while (m_rows.size() <= static_cast<size_t>(row)) m_rows.push_back(Row{m_text.size()});

  Row& target = m_rows[static_cast<size_t>(row)];
  std::string record{textOf(target)};
  if (!setCsvField(record, static_cast<size_t>(column), quoteCsvField(value, m_dialect), m_dialect))
    return false;
  storeRecord(target, record);
  if (target.numColumns >= 1 && column >= target.numColumns) target.numColumns = column + 1;
  return true;
}

bool _qvGrid::deleteCell(int row, int column) {
  if (row < 0 || column < 0 || static_cast<size_t>(row) >= m_rows.size()) return false;
  Row& target = m_rows[static_cast<size_t>(row)];
  if (column >= getNumColumns(row)) return false;
  std::string record{textOf(target)};
  if (!removeCsvField(record, static_cast<size_t>(column), m_dialect)) return false;
  storeRecord(target, record);
  if (target.numColumns >= 1) --target.numColumns;
  return true;
}

bool _qvGrid::deleteColumn(int column) {
  if (column < 0) return false;
  if (m_hasColumnNames) {
    removeCsvField(m_columnNames, static_cast<size_t>(column), m_dialect);
    rebuildColumnMap();
  }
  for (int row = 0; row < getNumRows(); ++row) deleteCell(row, column);
  return true;
}

bool _qvGrid::deleteRow(int row) {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return false;
  m_unused += m_rows[static_cast<size_t>(row)].size;
  m_rows.erase(m_rows.begin() + row);
  reclaim();
  return true;
}

int _qvGrid::getNumColumns(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return 0;
  const Row& target = m_rows[static_cast<size_t>(row)];
  if (target.numColumns < 1) target.numColumns = static_cast<int>(indexOf(target).count);
  return target.numColumns;
}

int _qvGrid::getNumColumnNames() const {
  return static_cast<int>(countCsvFields(m_columnNames, m_dialect));
}

bool _qvGrid::getColumnName(int index, std::string& out) const {
  out.clear();
  if (index < 0 || static_cast<size_t>(index) > kMaxWrittenField) return false;
  out = nameField(m_columnNames, static_cast<size_t>(index), m_dialect);
  return true;
}

bool _qvGrid::setColumnName(int index, std::string_view name) {
  if (index < 0 || static_cast<size_t>(index) > kMaxWrittenField) return false;
  m_columnMap.erase(std::string{name});
  if (const std::string old = nameField(m_columnNames, static_cast<size_t>(index), m_dialect); !old.empty())
    m_columnMap.erase(old);
  m_columnMap.insert_or_assign(std::string{name}, index);
  setCsvField(m_columnNames, static_cast<size_t>(index), quoteCsvField(name, m_dialect), m_dialect);
  m_hasColumnNames = true;
  return true;
}

int _qvGrid::getColumnIndex(std::string_view name) const {
  const auto found = m_columnMap.find(std::string{name});
  return found == m_columnMap.end() ? -1 : found->second;
}

bool _qvGrid::rowMatches(int row, std::string_view pattern, bool caseSensitive) const {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return false;
  return !pattern.empty() &&
         wildcardMatch(textOf(m_rows[static_cast<size_t>(row)]), pattern, caseRule(caseSensitive));
}

bool _qvGrid::sortByColumn(int column, bool ascending, bool caseSensitive) {
  if (column < 0 || static_cast<size_t>(column) > kMaxWrittenField) return false;
  if (m_rows.size() < 2) return true;

  // Each key is read once. Those that must be decoded are kept together; the sort moves only heads and
  // row numbers.
  struct Found {
    size_t start;
    size_t size;
    bool decoded;
  };
  std::vector<Found> found(m_rows.size());
  std::vector<SortKey> keys(m_rows.size());
  std::string decoded;
  const auto wanted = static_cast<size_t>(column);
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const std::string_view record = textOf(m_rows[i]);
    CsvRecordScanner scanner{record, m_dialect};
    std::string_view key;
    if (const auto field = scanner.find(wanted)) key = record.substr(field->start, field->end - field->start);
    const bool plain = (!m_dialect.quotes || key.find('"') == std::string_view::npos) &&
                       (!m_dialect.escapes || key.find('\\') == std::string_view::npos);
    if (!plain) {
      const size_t offset = decoded.size();
      decoded += decodeCsvField(key, m_dialect);
      key = std::string_view{decoded}.substr(offset);
    }
    if (m_autoTrim) key = trimmed(key, kCsvBlanks);
    const char* const buffer = plain ? m_text.data() : decoded.data();
    found[i] = {key.empty() ? 0 : static_cast<size_t>(key.data() - buffer), key.size(), !plain};
    keys[i] = SortKey{headOf(key, caseSensitive), i};
  }
  const auto textOfKey = [&](const SortKey& key) {
    const Found& where = found[key.row];
    return std::string_view{(where.decoded ? decoded.data() : m_text.data()) + where.start, where.size};
  };

  const auto before = [&](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    const Found& x = found[a.row];
    const Found& y = found[b.row];
    // Equal heads of texts no longer than eight bytes differ at most in trailing NULs.
    if (x.size <= 8 && y.size <= 8) return x.size < y.size;
    return compareText(textOfKey(a), textOfKey(b), caseSensitive) < 0;
  };
  if (ascending) {
    std::stable_sort(keys.begin(), keys.end(), before);
  } else {
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const SortKey& a, const SortKey& b) { return before(b, a); });
  }

  std::vector<Row> sorted;
  sorted.reserve(m_rows.size());
  for (const SortKey& key : keys) sorted.push_back(m_rows[key.row]);
  m_rows = std::move(sorted);
  return true;
}

void _qvGrid::appendEmptyRow() {
  m_rows.push_back(Row{m_text.size()});
}

void _qvGrid::appendField(std::string_view value) {
  if (m_rows.empty()) appendEmptyRow();
  Row& row = m_rows.back();
  std::string record{textOf(row)};
  if (!record.empty()) record += m_dialect.delimiter;
  record += quoteCsvField(value, m_dialect);
  storeRecord(row, record);
  row.numColumns = -1;
}

std::optional<int64_t> _qvGrid::getCellInt(int row, int column) const {
  std::string cell;
  if (!getCell(row, column, cell) || cell.empty()) return std::nullopt;
  return parseNumber<int64_t>(trimmed(cell, kCsvBlanks), 10);
}

bool _qvGrid::setCellInt(int row, int column, int64_t value) {
  return setCell(row, column, std::to_string(value));
}

int _qvGrid::compareCell(int row, int column, std::string_view text, bool ascending,
                         bool caseSensitive) const {
  std::string cell;
  getCell(row, column, cell);
  return ascending ? compareText(cell, text, caseSensitive) : compareText(text, cell, caseSensitive);
}

int _qvGrid::loadCsvFile(std::string_view path, LogBase& log) {
  const auto bytes = FileSys::readEntireFile(path, log);
  if (!bytes) return -1;
  return loadCsvSb(ansiToUtf8(bytes->text()), ',', log);
}

}  // namespace quorvan
