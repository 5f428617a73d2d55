#include "webdocs/csv/cls_csv.h"

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "core/windows1252.h"
#include "files/fs/file_sys.h"
#include "runtime/method_frame.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

XString ClsCsv::get_Delimiter() const {
  const char delimiter = m_grid.getDelimiter();
  return XString{ansiToUtf8(std::string_view{&delimiter, 1})};
}

void ClsCsv::put_Delimiter(const XString& delimiter) {
  const std::string ansi = delimiter.getAnsi();
  if (!ansi.empty()) m_grid.setDelimiter(ansi.front());
}

int ClsCsv::get_NumColumns() const {
  CritSecExitor lock{*this};
  if (m_grid.m_hasColumnNames && m_grid.getNumColumnNames() > 0) return m_grid.getNumColumnNames();
  return m_grid.getNumColumns(0);
}

int ClsCsv::get_NumRows() const {
  CritSecExitor lock{*this};
  return m_grid.getNumRows();
}

// Reading cells changes nothing but the grid's caches, so that the two calls of each cell are short.
std::optional<std::string_view> ClsCsv::GetCell(int row, int column) const {
  ReadingFrame call{const_cast<ClsCsv&>(*this), "GetCell", _qvErrorLog::Preamble::VersionOnly};
  return m_grid.cellView(row, column);
}

std::optional<XString> ClsCsv::GetCellByName(int row, const XString& columnName) {
  LightFrame call{*this, "GetCellByName"};
  const int column = m_grid.getColumnIndex(columnName);
  if (column < 0) return call.fail("Column not found.");
  std::string cell;
  if (!call.finish(m_grid.getCell(row, column, cell))) return std::nullopt;
  return XString{std::move(cell)};
}

bool ClsCsv::SetCell(int row, int column, const XString& content) {
  LightFrame call{*this, "SetCell"};
  return m_grid.setCell(row, column, content);
}

bool ClsCsv::SetCellByName(int row, const XString& columnName, const XString& content) {
  LightFrame call{*this, "SetCellByName"};
  const int column = m_grid.getColumnIndex(columnName);
  if (column < 0) return call.log().fail("Column not found.");
  return m_grid.setCell(row, column, content);
}

int ClsCsv::GetNumCols(int row) const {
  ReadingFrame call{const_cast<ClsCsv&>(*this), "GetNumCols", _qvErrorLog::Preamble::VersionOnly};
  return m_grid.getNumColumns(row);
}

bool ClsCsv::RowMatches(int row, const XString& pattern, bool caseSensitive) {
  LightFrame call{*this, "RowMatches"};
  return m_grid.rowMatches(row, pattern, caseSensitive);
}

XString ClsCsv::GetColumnName(int index) {
  LightFrame call{*this, "GetColumnName"};
  std::string name;
  (void)m_grid.getColumnName(index, name);
  return XString{std::move(name)};
}

bool ClsCsv::SetColumnName(int index, const XString& name) {
  LightFrame call{*this, "SetColumnName"};
  return m_grid.setColumnName(index, name);
}

int ClsCsv::GetIndex(const XString& columnName) {
  LightFrame call{*this, "GetIndex"};
  return m_grid.getColumnIndex(columnName);
}

bool ClsCsv::DeleteColumn(int index) {
  LightFrame call{*this, "DeleteColumn"};
  return m_grid.deleteColumn(index);
}

bool ClsCsv::DeleteColumnByName(const XString& columnName) {
  LightFrame call{*this, "DeleteColumnByName"};
  call.log().logData("columnName", columnName);
  const int column = m_grid.getColumnIndex(columnName);
  if (column < 0) return call.fail("Column not found.");
  call.log().logDataLong("columnIndex", column);
  return call.finish(m_grid.deleteColumn(column));
}

bool ClsCsv::DeleteRow(int index) {
  LightFrame call{*this, "DeleteRow"};
  return m_grid.deleteRow(index);
}

bool ClsCsv::SortByColumn(const XString& columnName, bool ascending, bool caseSensitive) {
  MethodFrame call{*this, "SortByColumn"};
  LogBase& log = call.log();
  log.logData("columnName", columnName);
  log.logDataBool("bAscending", ascending);
  log.logDataBool("bCaseSensitive", caseSensitive);
  const int column = m_grid.getColumnIndex(columnName);
  if (column < 0) return call.fail("Column not found.");
  log.logDataLong("columnIndex", column);
  return call.finish(m_grid.sortByColumn(column, ascending, caseSensitive));
}

bool ClsCsv::SortByColumnIndex(int index, bool ascending, bool caseSensitive) {
  MethodFrame call{*this, "SortByColumnIndex"};
  LogBase& log = call.log();
  log.logDataLong("index", index);
  log.logDataBool("bAscending", ascending);
  log.logDataBool("bCaseSensitive", caseSensitive);
  if (index < 0 || static_cast<size_t>(index) > kMaxWrittenField) return call.fail("Invalid column index.");
  return call.finish(m_grid.sortByColumn(index, ascending, caseSensitive));
}

bool ClsCsv::LoadFromString(const XString& csv) {
  MethodFrame call{*this, "LoadFromString"};
  if (call.log().isVerbose()) call.log().logDataBracketed("csvIn", csv);
  m_grid.clearGrid();
  // A leading U+FEFF is the mark of the text's file, as LoadFile reads it.
  m_grid.loadCsvSb(withoutUtf8Bom(csv.view()), ',', call.log());
  return call.finish(true);
}

bool ClsCsv::loadCsvFile(std::string_view path, std::string_view charset, LogBase& log) {
  unload();
  if (refusesUnknownCharset(charset, log)) return false;
  const auto bytes = FileSys::readEntireFile(path, log);
  if (!bytes) return false;

  // A byte-order mark or the zero bytes of UTF-16 tell the code page before the charset, but for a name that
  // says the byte order, whose bytes have no mark, and UTF-32, which the guess would take for UTF-16: those
  // are read as named, and under "utf-32" a mark gives the order.
  const int named = CharsetNaming::charsetToCodePage(charset);
  const bool readAsNamed = CharsetNaming::namesByteOrder(charset, named) || codepage::isUtf32(named);
  const int detected =
      readAsNamed ? codepage::kNone : detectObviousCodePage(*bytes).value_or(codepage::kNone);
  int codePage = detected != codepage::kNone ? detected : named;
  if (codePage == codepage::kNone) codePage = codepage::kAnsi;
  XString text;
  if (!(detected != codepage::kNone ? appendWholeText(*bytes, codePage, text)
                                    : appendWholeNamedText(*bytes, charset, codePage, text))) {
    log.logData("charset", charset);
    if (detected != codepage::kNone) log.logDataLong("detectedCodePage", detected);
    return log.fail("The file is not text in the charset.");
  }
  // Only UTF-8 is read with its mark; the converters of the other forms skip theirs.
  m_grid.loadCsvSb(codePage == codepage::kUtf8 ? withoutUtf8Bom(text.getUtf8()) : text.getUtf8(), ',', log);
  return true;
}

bool ClsCsv::LoadFile(const XString& path) {
  MethodFrame call{*this, "LoadFile"};
  return call.finish(loadCsvFile(path, "ANSI", call.log()));
}

bool ClsCsv::LoadFile2(const XString& path, const XString& charset) {
  MethodFrame call{*this, "LoadFile2"};
  return call.finish(loadCsvFile(path, charset, call.log()));
}

std::optional<XString> ClsCsv::SaveToString() {
  MethodFrame call{*this, "SaveToString"};
  return call.finish(std::optional<XString>{XString{m_grid.saveCsvSb()}});
}

// A character that the charset lacks fails the save before anything is written, so that the file stays as it
// was; the file is replaced only by a complete one.
bool ClsCsv::saveCsvFile(std::string_view path, std::string_view charset, LogBase& log) {
  const std::optional<DataBuffer> bytes = stringToCharsetBytes(charset, m_grid.saveCsvSb(), log);
  if (!bytes) return log.fail("The charset lacks a character of the table; the file is left as it was.");
  return FileSys::writeEntireFile(path, *bytes, log);
}

bool ClsCsv::SaveFile(const XString& path) {
  MethodFrame call{*this, "SaveFile"};
  return call.finish(saveCsvFile(path, "windows-1252", call.log()));
}

bool ClsCsv::SaveFile2(const XString& path, const XString& charset) {
  MethodFrame call{*this, "SaveFile2"};
  // A name that no converter knows writes nothing, as the file would hold UTF-8 in its place.
  return call.finish(saveCsvFile(path, charset.view(), call.log()));
}

size_t ClsCsv::getMemoryUsage() const {
  return m_grid.memoryUsage();
}

}  // namespace quorvan
