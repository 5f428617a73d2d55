/*
 * Publishes a CSV table class to scripts by binding names to ClsCsv members, with the help text
 * beside each. One table in the object is shared by all the groups below: the dialect settings
 * steer how text is split and written, the load calls replace the table, and the cell and column
 * calls read or edit it in place. Settings that affect reading, such as Delimiter, belong before
 * the load. Saving turns the same table back into text, with records that were not edited going
 * out as they were read.
 */
#include "js/frame/module.h"
#include "webdocs/csv/cls_csv.h"

namespace quorvan::js {

// Registers the entries on the caller's module; no table exists until a script creates a Csv
// object. The result kinds tell scripts how a failure looks: status calls give false, text calls
// give null where their help says so, and GetIndex, a count, gives -1 because 0 is a valid column.
// An empty string from GetCell means a column the row lacks or an empty cell, which null for a
// missing row keeps apart.
void defineCsv(Module& module) {
  using C = ClsCsv;
  // The three load calls carry failureReleases with unload, so a failed load leaves an empty table
  // and not the previous one; a script that needs the old rows must save them first. The save
  // calls have no such step. With HasColumnNames set, a text of three records gives NumRows 2, and
  // row 0 is the second record. For the automatic delimiter, a first record of "a,b";c;d holds two
  // semicolons and no comma outside the quotes, so ";" is chosen. SetCell on row 5 of an empty
  // table adds rows 0 to 5. SortByColumn puts 10 before 9 because it compares the bytes of "1" and
  // "9".
  module.plainClass<C>("Csv")
      .doc(
          "CSV text and files as a table of cells. Rows and columns count from 0; with `HasColumnNames`, "
          "the first record holds the names and row 0 is the record after it. Records are kept as the text "
          "they were read as, so those that are not edited are written back byte for byte; only the line "
          "endings between records follow `Crlf`.")
      .logProperties()
      .topic("The dialect")
      .property("Delimiter", &C::get_Delimiter, &C::put_Delimiter)
      .doc(
          "The character between fields: \",\" at first. Setting it (its first character, which must be "
          "one of windows-1252) stops the automatic choice, which otherwise takes \",\" or \";\" at each "
          "load by which of them the first record holds more of outside quotes; empty text changes nothing.")
      .property("EnableQuotes", &C::get_EnableQuotes, &C::put_EnableQuotes)
      .doc("Whether double quotes group text, delimiters and line breaks included; true at first.")
      .property("EscapeBackslash", &C::get_EscapeBackslash, &C::put_EscapeBackslash)
      .doc(
          "Whether a backslash makes the next character ordinary, and is doubled in the cells written; "
          "false at first.")
      .property("HasColumnNames", &C::get_HasColumnNames, &C::put_HasColumnNames)
      .doc("Whether the first record holds the names of the columns, and is written first; false at first.")
      .property("AutoTrim", &C::get_AutoTrim, &C::put_AutoTrim)
      .doc(
          "Whether cells read, and the keys of sorts, lose their blanks and line breaks at both ends; false "
          "at first.")
      .property("Crlf", &C::get_Crlf, &C::put_Crlf)
      .doc("Whether the records written end with CR LF, else with LF; true at first.")
      .topic("Loading and saving")
      .status("LoadFromString", &C::LoadFromString, {"csvText"})
      .failureReleases(&C::unload)
      .doc(
          "Replaces the table by the records of `csvText`. Trailing blank records are left out. A text that "
          "holds a NUL is refused, with the table empty.")
      .status("LoadFile", &C::LoadFile, {"path"})
      .failureReleases(&C::unload)
      .doc(
          "Replaces the table by the records of the file at `path`, in windows-1252 unless a byte order mark "
          "or its zero bytes show UTF-8, UTF-16 or UTF-32. False, with the table empty, when it cannot be "
          "read.")
      .status("LoadFile2", &C::LoadFile2, {"path", "charset"})
      .failureReleases(&C::unload)
      .doc(
          "As `LoadFile`, with the file in `charset` unless a byte order mark or its zero bytes show another "
          "Unicode encoding. A file under a name of UTF-16 or UTF-32 is read in that form: under one that "
          "says the byte order (\"utf-16le\", \"utf-32be\") it begins with the text, no mark before it; "
          "under \"utf-16\" or \"utf-32\" a leading mark gives the order and goes. False, with nothing "
          "loaded, when the name is not known or the bytes are not text in that charset.")
      .text("SaveToString", &C::SaveToString)
      .doc("The table as CSV text.")
      .status("SaveFile", &C::SaveFile, {"path"})
      .doc(
          "Writes the table to the file at `path` in windows-1252, without a byte order mark. False when it "
          "cannot be written, or when a cell holds a character that windows-1252 lacks; a file that was "
          "there is then left as it was.")
      .status("SaveFile2", &C::SaveFile2, {"path", "charset"})
      .doc(
          "As `SaveFile`, in `charset`. No byte order mark is written. False, with the file as it was, when "
          "`charset` is not known or cannot carry the table, with a log line that names it.")
      .topic("Cells")
      .property("NumRows", &C::get_NumRows)
      .doc("The number of rows, the names not counted.")
      .property("NumColumns", &C::get_NumColumns)
      .doc("The number of column names, or when there are none the number of fields of row 0.")
      .text("GetCell", &C::GetCell, {"row", "column"})
      .doc(
          "The text of a cell; empty for a column the row lacks, and null for a negative index or a missing "
          "row.")
      .text("GetCellByName", &C::GetCellByName, {"row", "columnName"})
      .doc("As `GetCell`, for the column of that name; null when there is none.")
      .status("SetCell", &C::SetCell, {"row", "column", "content"})
      .doc(
          "Sets a cell, quoting it when it holds the delimiter, a quote or a line break, and adding the rows "
          "and fields that lead to it. False for a negative index, a row past 10,000,000 or a column past "
          "1,000,000.")
      .status("SetCellByName", &C::SetCellByName, {"row", "columnName", "content"})
      .doc("As `SetCell`, for the column of that name; false when there is none.")
      .count("GetNumCols", &C::GetNumCols, {"row"})
      .doc("The number of fields of a row; 0 for an empty or missing row.")
      .test("RowMatches", &C::RowMatches, {"row", "pattern", "caseSensitive"})
      .doc(
          "Whether the text of a row, as it stands in the file, matches `pattern`, in which `*` stands for "
          "any text; false for a missing row or an empty pattern. Without `caseSensitive`, A-Z and a-z "
          "match each other.")
      .status("DeleteRow", &C::DeleteRow, {"index"})
      .doc("Removes a row; false when there is none.")
      .topic("Columns")
      .text("GetColumnName", &C::GetColumnName, {"index"})
      .doc("The name of a column; empty when there is none.")
      .status("SetColumnName", &C::SetColumnName, {"index", "columnName"})
      .doc("Names a column, and sets `HasColumnNames`. False outside 0 to 1,000,000.")
      .count("GetIndex", &C::GetIndex, {"columnName"})
      .doc("The index of the column of exactly that name; -1 when there is none.")
      .status("DeleteColumn", &C::DeleteColumn, {"index"})
      .doc("Removes a column from the names and from every row that has it; false for a negative index.")
      .status("DeleteColumnByName", &C::DeleteColumnByName, {"columnName"})
      .doc("As `DeleteColumn`, for the column of that name; false when there is none.")
      .status("SortByColumn", &C::SortByColumn, {"columnName", "ascending", "caseSensitive"})
      .doc(
          "Sorts the rows by the text of a column, as bytes of UTF-8, keeping the order of equal keys; `10` "
          "comes before `9`. Without `caseSensitive`, A-Z sort as a-z. False when there is no such column.")
      .status("SortByColumnIndex", &C::SortByColumnIndex, {"index", "ascending", "caseSensitive"})
      .doc("As `SortByColumn`, by index; false outside 0 to 1,000,000.");
}

}  // namespace quorvan::js
