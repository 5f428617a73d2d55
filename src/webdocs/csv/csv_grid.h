#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "webdocs/csv/csv_dialect.h"

namespace quorvan {

class LogBase;

// The table behind Csv: records kept as the raw text they were read as, so that what is not edited is
// written back byte for byte. Row 0 is the first record after the column names, if there are any.
class _qvGrid {
public:
  // Returns the number of rows. The first record is the names when `m_hasColumnNames`.
  int loadCsvSb(std::string_view text, char defaultDelimiter, LogBase& log);
  // UTF-8 text; the caller converts it.
  std::string saveCsvSb() const;
  void clearGrid();

  // False for a negative index or a missing row; a column the row lacks reads as empty.
  bool getCell(int row, int column, std::string& out) const;
  // The same without a copy: the text stays valid until the grid is next used.
  std::optional<std::string_view> cellView(int row, int column) const {
    if (row < 0 || column < 0 || static_cast<size_t>(row) >= m_rows.size()) return std::nullopt;
    const Row& target = m_rows[static_cast<size_t>(row)];
    const auto wanted = static_cast<size_t>(column);
    if (!m_autoTrim && isIndexed(target) && wanted < m_index.cells.size()) return m_index.cells[wanted];
    return cellText(target, wanted);
  }
  // Creates the rows up to `row`. False for a negative index, a row past kMaxRows or a column past
  // kMaxWrittenField.
  bool setCell(int row, int column, std::string_view value);
  bool deleteCell(int row, int column);
  bool deleteColumn(int column);
  bool deleteRow(int row);

  int getNumRows() const { return static_cast<int>(m_rows.size()); }
  int getNumColumns(int row) const;
  int getNumColumnNames() const;
  bool getColumnName(int index, std::string& out) const;
  bool setColumnName(int index, std::string_view name);
  int getColumnIndex(std::string_view name) const;

  // For callers that build a table field by field.
  void appendEmptyRow();
  void appendField(std::string_view value);
  std::optional<int64_t> getCellInt(int row, int column) const;
  bool setCellInt(int row, int column, int64_t value);
  // The order of the cell's text against `text`, as the sort compares them: the cell first when ascending.
  int compareCell(int row, int column, std::string_view text, bool ascending, bool caseSensitive) const;
  // A file in the ANSI code page; -1 when it cannot be read.
  int loadCsvFile(std::string_view path, LogBase& log);

  // Whether the whole raw record matches, '*' standing for any run of bytes.
  bool rowMatches(int row, std::string_view pattern, bool caseSensitive) const;
  // A stable sort of the rows by the text of one column.
  bool sortByColumn(int column, bool ascending, bool caseSensitive);

  char getDelimiter() const { return m_dialect.delimiter; }
  void setDelimiter(char delimiter) {
    m_dialect.delimiter = delimiter;
    m_explicitDelimiter = true;
    forgetIndex();
  }

  // The options that the owner reads and writes.
  bool m_autoTrim = false;
  bool m_crlf = true;
  bool m_hasColumnNames = false;
  bool getEscapeBackslash() const { return m_dialect.escapes; }
  void setEscapeBackslash(bool escape) {
    m_dialect.escapes = escape;
    forgetIndex();
  }
  bool getEnableQuotes() const { return m_dialect.quotes; }
  void setEnableQuotes(bool enable) {
    m_dialect.quotes = enable;
    forgetIndex();
  }

  static constexpr int kMaxRows = 10'000'000;

  size_t memoryUsage() const;

private:
  // A record is a run of `m_text`. Records that are edited are written anew at its end, and the runs they
  // leave are reclaimed once they are most of it.
  struct Row {
    size_t offset = 0;
    size_t size = 0;
    mutable int numColumns = -1;  // Below 1: not counted yet.
  };

  std::string_view textOf(const Row& row) const { return {m_text.data() + row.offset, row.size}; }
  // Gives a row new text.
  void storeRecord(Row& row, std::string_view text);
  // Drops the runs that no row holds, once they are most of the buffer.
  void reclaim();
  void compact();

  // The text of a field, trimmed when `m_autoTrim`: a view of `m_text`, of the index or of `m_decoded`.
  std::string_view cellText(const Row& row, size_t column) const;
  void rebuildColumnMap();
  void chooseDelimiter(std::string_view record);

  // The cells of the row read last, found in one pass and decoded once, so that reading them in turn is a
  // lookup. Only the first kIndexedFields are kept; the rest are found by scanning and decoded on each read.
  // The views are of `m_text` and of `decoded`, so the index is forgotten whenever either buffer or the
  // dialect changes; a record's bytes themselves are never changed in place, so a record at the same run of
  // the buffer has the same cells.
  static constexpr size_t kIndexedFields = 4096;
  struct FieldIndex {
    size_t offset = 0;
    size_t size = SIZE_MAX;  // No record: nothing is indexed.
    size_t count = 0;        // Every field of the record, kept or not.
    size_t resumeAt = 0;     // Where the raw bytes of the last kept field begin.
    std::vector<std::string_view> cells;
    std::vector<IndexedField> fields;  // What the walk found; kept so that the next row reuses its memory.
    std::string decoded;               // The text of the kept fields that have quotes or escapes inside.
  };
  bool isIndexed(const Row& row) const { return m_index.offset == row.offset && m_index.size == row.size; }
  const FieldIndex& indexOf(const Row& row) const {
    if (!isIndexed(row)) reindex(row);
    return m_index;
  }
  void reindex(const Row& row) const;
  void forgetIndex() { m_index.size = SIZE_MAX; }

  CsvDialect m_dialect;
  bool m_explicitDelimiter = false;
  std::string m_columnNames;
  std::unordered_map<std::string, int> m_columnMap;
  std::string m_text;
  size_t m_unused = 0;  // Bytes of `m_text` that no row holds.
  std::vector<Row> m_rows;
  mutable FieldIndex m_index;
  mutable std::string m_decoded;
};

}  // namespace quorvan
