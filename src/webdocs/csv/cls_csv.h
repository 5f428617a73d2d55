#pragma once

#include "runtime/cls_base.h"
#include "webdocs/csv/csv_grid.h"

namespace quorvan {

// CSV text and files as a table of cells, with names for the columns. Records that are not edited are
// written back as they were read.
class ClsCsv : public ClsBase {
public:
  // Forgets the rows, as a load does first.
  void unload() { m_grid.clearGrid(); }
  bool get_AutoTrim() const { return m_grid.m_autoTrim; }
  void put_AutoTrim(bool trim) { m_grid.m_autoTrim = trim; }
  bool get_Crlf() const { return m_grid.m_crlf; }
  void put_Crlf(bool crlf) { m_grid.m_crlf = crlf; }
  bool get_EnableQuotes() const { return m_grid.getEnableQuotes(); }
  void put_EnableQuotes(bool enable) { m_grid.setEnableQuotes(enable); }
  bool get_EscapeBackslash() const { return m_grid.getEscapeBackslash(); }
  void put_EscapeBackslash(bool escape) { m_grid.setEscapeBackslash(escape); }
  bool get_HasColumnNames() const { return m_grid.m_hasColumnNames; }
  void put_HasColumnNames(bool has) { m_grid.m_hasColumnNames = has; }
  XString get_Delimiter() const;
  void put_Delimiter(const XString& delimiter);
  int get_NumColumns() const;
  int get_NumRows() const;

  // The text stays valid until the object is next used.
  std::optional<std::string_view> GetCell(int row, int column) const;
  std::optional<XString> GetCellByName(int row, const XString& columnName);
  bool SetCell(int row, int column, const XString& content);
  bool SetCellByName(int row, const XString& columnName, const XString& content);
  int GetNumCols(int row) const;
  bool RowMatches(int row, const XString& pattern, bool caseSensitive);

  XString GetColumnName(int index);
  bool SetColumnName(int index, const XString& name);
  int GetIndex(const XString& columnName);

  bool DeleteColumn(int index);
  bool DeleteColumnByName(const XString& columnName);
  bool DeleteRow(int index);
  bool SortByColumn(const XString& columnName, bool ascending, bool caseSensitive);
  bool SortByColumnIndex(int index, bool ascending, bool caseSensitive);

  bool LoadFromString(const XString& csv);
  bool LoadFile(const XString& path);
  bool LoadFile2(const XString& path, const XString& charset);
  std::optional<XString> SaveToString();
  bool SaveFile(const XString& path);
  bool SaveFile2(const XString& path, const XString& charset);

  size_t getMemoryUsage() const override;

private:
  bool loadCsvFile(std::string_view path, std::string_view charset, LogBase& log);
  bool saveCsvFile(std::string_view path, std::string_view charset, LogBase& log);

  _qvGrid m_grid;
};

}  // namespace quorvan
