// CSV records: splitting, reading and writing fields in every dialect.

#include <cstdlib>

#include "core/log_base.h"
#include "webdocs/csv/csv_grid.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string_view text{reinterpret_cast<const char*>(data + 1), size - 1};
  LogNull log;

  _qvGrid grid;
  grid.setEnableQuotes((options & 1) == 0);
  grid.setEscapeBackslash((options & 2) != 0);
  grid.m_hasColumnNames = (options & 4) != 0;
  if (options & 8) grid.setDelimiter(static_cast<char>(options >> 4 | 0x20));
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
    if (!grid.setCell(row, 2, value) || !grid.getCell(row, 2, cell) || cell != value) std::abort();
    if (grid.getNumColumns(row) != 3) std::abort();
    grid.deleteRow(row);
    if (grid.saveCsvSb() != before) std::abort();
  }
  grid.sortByColumn(options % 3, (options & 16) != 0, (options & 32) != 0);
  grid.deleteColumn(1);
  grid.saveCsvSb();
  return 0;
}
