#include "webdocs/csv/csv_grid.h"

#include <algorithm>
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

std::string fieldOf(std::string_view record, size_t n, const CsvDialect& dialect) {
  CsvRecordScanner scanner{record, dialect};
  const auto field = scanner.find(n);
  return field ? decodeCsvField(record.substr(field->start, field->end - field->start), dialect) : "";
}

}  // namespace

int _qvGrid::loadCsvSb(std::string_view text, char defaultDelimiter, LogBase& log) {
  LogContextExitor context{log, "loadCsvSb"};
  if (!m_explicitDelimiter) m_dialect.delimiter = defaultDelimiter;
  log.logData("delimiter", std::string_view{&m_dialect.delimiter, 1});
  log.logDataLong("explicitDelimiter", m_explicitDelimiter ? 1 : 0);

  m_rows.clear();
  m_columnMap.clear();
  m_last = {};
  std::vector<std::string> records = splitCsvRecords(text, m_dialect);
  log.logDataLong("lineCount", static_cast<int64_t>(records.size()));

  bool chosen = false;
  size_t first = 0;
  if (m_hasColumnNames && !records.empty()) {
    m_columnNames = std::move(records.front());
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
  while (last > first && isWhitespaceOnly(records[last - 1])) --last;
  if (last < records.size())
    log.logDataLong("numTrailingEmptyRows", static_cast<int64_t>(records.size() - last));

  m_rows.reserve(last - first);
  for (size_t i = first; i < last; ++i) m_rows.push_back(Row{std::move(records[i])});
  log.logDataLong("numRows", static_cast<int64_t>(m_rows.size()));

  if (!m_rows.empty() && !m_explicitDelimiter && !chosen) {
    chooseDelimiter(m_rows.front().text);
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
  for (const Row& row : m_rows) size += row.text.size() + ending.size();

  std::string out;
  out.reserve(size);
  if (m_hasColumnNames) out.append(m_columnNames).append(ending);
  for (const Row& row : m_rows) out.append(row.text).append(ending);
  return out;
}

void _qvGrid::clearGrid() {
  m_rows.clear();
  m_columnNames.clear();
  m_columnMap.clear();
  m_last = {};
}

std::string _qvGrid::cellText(const Row& row, size_t column) const {
  CsvRecordScanner scanner{row.text, m_dialect};
  if (m_last.row == &row && m_last.field <= column) scanner.resumeAt(m_last.field, m_last.offset);
  const auto field = scanner.find(column);
  m_last = {&row, scanner.index(), scanner.offset()};
  if (!field) return {};

  std::string text =
      decodeCsvField(std::string_view{row.text}.substr(field->start, field->end - field->start), m_dialect);
  if (m_autoTrim) return std::string{trimmed(text, kCsvBlanks)};
  return text;
}

bool _qvGrid::getCell(int row, int column, std::string& out) const {
  out.clear();
  if (row < 0 || column < 0 || static_cast<size_t>(row) >= m_rows.size()) return false;
  out = cellText(m_rows[static_cast<size_t>(row)], static_cast<size_t>(column));
  return true;
}

bool _qvGrid::setCell(int row, int column, std::string_view value) {
  if (row < 0 || column < 0 || row > kMaxRows) return false;
  m_last = {};
  while (m_rows.size() <= static_cast<size_t>(row)) m_rows.push_back(Row{});

  Row& target = m_rows[static_cast<size_t>(row)];
  if (!setCsvField(target.text, static_cast<size_t>(column), quoteCsvField(value, m_dialect), m_dialect))
    return false;
  if (target.numColumns >= 1 && column >= target.numColumns) target.numColumns = column + 1;
  return true;
}

bool _qvGrid::deleteCell(int row, int column) {
  if (row < 0 || column < 0 || static_cast<size_t>(row) >= m_rows.size()) return false;
  Row& target = m_rows[static_cast<size_t>(row)];
  if (column >= getNumColumns(row)) return false;
  m_last = {};
  if (!removeCsvField(target.text, static_cast<size_t>(column), m_dialect)) return false;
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
  m_last = {};
  m_rows.erase(m_rows.begin() + row);
  return true;
}

int _qvGrid::getNumColumns(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return 0;
  const Row& target = m_rows[static_cast<size_t>(row)];
  if (target.numColumns < 1) target.numColumns = static_cast<int>(countCsvFields(target.text, m_dialect));
  return target.numColumns;
}

int _qvGrid::getNumColumnNames() const {
  return static_cast<int>(countCsvFields(m_columnNames, m_dialect));
}

bool _qvGrid::getColumnName(int index, std::string& out) const {
  out.clear();
  if (index < 0 || static_cast<size_t>(index) > kMaxWrittenField) return false;
  out = fieldOf(m_columnNames, static_cast<size_t>(index), m_dialect);
  return true;
}

bool _qvGrid::setColumnName(int index, std::string_view name) {
  if (index < 0 || static_cast<size_t>(index) > kMaxWrittenField) return false;
  m_columnMap.erase(std::string{name});
  if (const std::string old = fieldOf(m_columnNames, static_cast<size_t>(index), m_dialect); !old.empty())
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
         wildcardMatch(m_rows[static_cast<size_t>(row)].text, pattern, caseRule(caseSensitive));
}

bool _qvGrid::sortByColumn(int column, bool ascending, bool caseSensitive) {
  if (column < 0 || static_cast<size_t>(column) > kMaxWrittenField) return false;
  if (m_rows.size() < 2) return true;
  m_last = {};

  // Each key is read once.
  std::vector<std::string> keys;
  keys.reserve(m_rows.size());
  for (const Row& row : m_rows) {
    CsvRecordScanner scanner{row.text, m_dialect};
    const auto field = scanner.find(static_cast<size_t>(column));
    std::string key =
        field ? decodeCsvField(std::string_view{row.text}.substr(field->start, field->end - field->start),
                               m_dialect)
              : "";
    keys.push_back(m_autoTrim ? std::string{trimmed(key, kCsvBlanks)} : std::move(key));
  }
  std::vector<size_t> order(m_rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::ranges::stable_sort(order, [&](size_t a, size_t b) {
    const int result = compareText(keys[a], keys[b], caseSensitive);
    return ascending ? result < 0 : result > 0;
  });

  std::vector<Row> sorted;
  sorted.reserve(m_rows.size());
  for (const size_t index : order) sorted.push_back(std::move(m_rows[index]));
  m_rows = std::move(sorted);
  return true;
}

void _qvGrid::appendEmptyRow() {
  m_rows.push_back(Row{});
}

void _qvGrid::appendField(std::string_view value) {
  if (m_rows.empty()) appendEmptyRow();
  Row& row = m_rows.back();
  if (!row.text.empty()) row.text += m_dialect.delimiter;
  row.text += quoteCsvField(value, m_dialect);
  row.numColumns = -1;
  m_last = {};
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
