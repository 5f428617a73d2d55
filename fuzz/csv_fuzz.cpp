// CSV records: splitting, reading and writing fields in every dialect.

#include <cstdlib>

#include "core/log_base.h"
#include "webdocs/csv/csv_grid.h"

using namespace quorvan;

namespace {

// Records as a byte-by-byte reading of the rules makes them, to hold the splitter to.
std::vector<std::string> recordsByBytes(std::string_view text, const CsvDialect& dialect) {
  std::vector<std::string> records;
  // Empty text has no records at all, while a text that ends in a line break has an empty last
  // one: "a\n" gives "a" and "".
  if (text.empty()) return records;
  bool escaped = false;
  bool quoted = false;
  std::string record;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (dialect.escapes && (escaped || c == '\\')) {
      // A backslash sets the flag and the character after it clears it, whatever it is, so an
      // escaped quote or line break has no effect of its own. Both characters stay in the record,
      // which is raw text: "a\\\nb" is one record of four characters.
      escaped = !escaped;
    } else if (dialect.quotes && c == '"') {
      // A doubled quote flips this twice and so needs no case of its own.
      quoted = !quoted;
    } else if (!quoted && (c == '\r' || c == '\n')) {
      records.push_back(std::move(record));
      record.clear();
      // CR LF is one break; without this step "a\r\nb" would get an empty record in the middle.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    record += c;
  }
  // The last record has no break to end it, and neither has one whose quote is never closed.
  records.push_back(std::move(record));
  return records;
}

// The one-pass index of a record's fields against the scanner that finds them one at a time.
void checkIndex(std::string_view record, const CsvDialect& dialect, size_t limit) {
  std::vector<IndexedField> fields;
  const size_t count = indexCsvFields(record, dialect, fields, limit);
  // The count covers the whole record even when the limit cuts the list: five fields with a limit
  // of 2 give a count of 5 and two entries.
  if (count != countCsvFields(record, dialect) || fields.size() != std::min(count, limit)) std::abort();

  CsvRecordScanner scanner{record, dialect};
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto found = scanner.find(i);
    if (!found) std::abort();
    const std::string expected =
        decodeCsvField(record.substr(found->start, found->end - found->start), dialect);
    const std::string_view bytes = record.substr(fields[i].start, fields[i].end - fields[i].start);
    // A field marked plain must equal its decoded text as it stands; the others still have to be
    // decoded.
    if ((fields[i].plain ? std::string{bytes} : decodeCsvField(bytes, dialect)) != expected) std::abort();
    if (fields[i].rawStart() != found->start) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string_view text{reinterpret_cast<const char*>(data + 1), size - 1};
  LogNull log;

  // With bit 8 set, the high four bits choose a delimiter from 0x20 to 0x2F: 0xC8 gives 0x2C, the
  // comma, and 0x28 gives the quote itself, which the write check further down leaves out.
  const CsvDialect dialect{static_cast<char>(options & 8 ? options >> 4 | 0x20 : ','), (options & 1) == 0,
                           (options & 2) != 0};
  const std::vector<FieldSpan> spans = splitCsvRecords(text, dialect);
  const std::vector<std::string> records = recordsByBytes(text, dialect);
  if (spans.size() != records.size()) std::abort();
  for (size_t i = 0; i < spans.size(); ++i) {
    const std::string_view record = text.substr(spans[i].start, spans[i].end - spans[i].start);
    if (record != records[i]) std::abort();
    if (i < 50) {
      // A limit of 1 to 5 tests the cut list, and SIZE_MAX the full one.
      checkIndex(record, dialect, 1 + options % 5);
      checkIndex(record, dialect, SIZE_MAX);
    }
  }

  _qvGrid grid;
  grid.setEnableQuotes(dialect.quotes);
  grid.setEscapeBackslash(dialect.escapes);
  grid.m_hasColumnNames = (options & 4) != 0;
  if (options & 8) grid.setDelimiter(dialect.delimiter);
  grid.loadCsvSb(text, ',', log);

  std::string cell;
  for (int row = 0; row < grid.getNumRows() && row < 50; ++row) {
    for (int column = 0; column < grid.getNumColumns(row) && column < 50; ++column)
      grid.getCell(row, column, cell);
  }

  // With quotes, what is written into a new row reads back as it was, and leaves the other rows alone.
  if (grid.getEnableQuotes() && grid.getDelimiter() != '"') {
    const std::string before = grid.saveCsvSb();
    const int row = grid.getNumRows();
    const std::string value{text.substr(0, std::min<size_t>(text.size(), 40))};
    // The row number is one past the last, so the write has to add the row, and writing column 2
    // has to make it three cells wide.
    if (!grid.setCell(row, 2, value) || !grid.getCell(row, 2, cell) || cell != value) std::abort();
    if (grid.getNumColumns(row) != 3) std::abort();
    grid.deleteRow(row);
    if (grid.saveCsvSb() != before) std::abort();
  }

  // A sort moves whole records, and leaves each key in order with the next.
  const int rows = grid.getNumRows();
  // The order of the records may change but not their bytes, so the size is compared and not the
  // text.
  const size_t saved = grid.saveCsvSb().size();
  const int column = options % 3;
  const bool ascending = (options & 16) != 0;
  const bool caseSensitive = (options & 32) != 0;
  grid.sortByColumn(column, ascending, caseSensitive);
  if (grid.getNumRows() != rows || grid.saveCsvSb().size() != saved) std::abort();
  for (int row = 0; row + 1 < rows && row < 200; ++row) {
    grid.getCell(row + 1, column, cell);
    // The cell holds the key of the next row. Equal keys compare as 0 and may stand in either
    // order.
    if (grid.compareCell(row, column, cell, ascending, caseSensitive) > 0) std::abort();
  }
  grid.deleteColumn(1);
  grid.saveCsvSb();
  return 0;
}
