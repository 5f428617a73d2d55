// The CSV dialect of the grid: how text splits into records and records into fields. Fields are never
// stored apart: each access scans the record's raw text, which so goes back out byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

struct CsvDialect {
  char delimiter = ',';
  bool quotes = true;    // Double quotes group text, and "" inside them is one quote.
  bool escapes = false;  // A backslash makes the next byte ordinary.
};

// Fields at most this far apart are read, and written at most this far.
inline constexpr size_t kMaxFieldIndex = 10'000'000;
inline constexpr size_t kMaxWrittenField = 1'000'000;

// The raw bytes of field n, quotes and escapes included; or those of a record, without its line break.
struct FieldSpan {
  size_t start;
  size_t end;
};

// Line breaks end records, except inside quotes or after a backslash. Text that ends with a break gives an
// empty last record; empty text gives none. Each record is a run of the text.
std::vector<FieldSpan> splitCsvRecords(std::string_view text, const CsvDialect& dialect);

// A field as found by `indexCsvFields`. When `plain`, `start` and `end` bound its text itself: its raw bytes,
// or, when `quoted`, those inside the quotes of a field quoted from end to end with no quote inside.
// Otherwise they bound its raw bytes, which must be decoded.
struct IndexedField {
  size_t start;
  size_t end;
  bool plain;
  bool quoted = false;

  // Where its raw bytes begin.
  size_t rawStart() const { return quoted ? start - 1 : start; }
};

// The fields of a record in one pass, as CsvRecordScanner finds them, at most `limit` of them; returns the
// number of fields, which an empty record has none of. Counting goes on past `limit`, up to
// kMaxFieldIndex + 1.
size_t indexCsvFields(std::string_view record, const CsvDialect& dialect, std::vector<IndexedField>& fields,
                      size_t limit);

class CsvRecordScanner {
public:
  CsvRecordScanner(std::string_view record, const CsvDialect& dialect)
      : m_record{record}, m_dialect{dialect} {}

  // Starts at the field that begins at `offset`, which is field `index`.
  void resumeAt(size_t index, size_t offset) {
    m_index = index;
    m_at = offset;
  }

  // Field n (not before the current one); nothing when the record has fewer fields.
  std::optional<FieldSpan> find(size_t n);

  size_t index() const { return m_index; }
  size_t offset() const { return m_at; }

private:
  // Moves past the current field and its delimiter; false at the end of the record.
  bool skipField();

  std::string_view m_record;
  const CsvDialect& m_dialect;
  size_t m_index = 0;
  size_t m_at = 0;
};

// A record has one field more than unquoted, unescaped delimiters; an empty record has none.
size_t countCsvFields(std::string_view record, const CsvDialect& dialect);

// The text of a field's raw bytes, without its quotes and escapes.
std::string decodeCsvField(std::string_view raw, const CsvDialect& dialect);
// The same into `field`, whose memory is used again.
void decodeCsvField(std::string_view raw, const CsvDialect& dialect, std::string& field);
// The same written at `out`, which has room for `raw.size()` bytes, the most it can take; returns its end.
char* decodeCsvFieldTo(std::string_view raw, const CsvDialect& dialect, char* out);

// The value as a field: in double quotes, with its quotes doubled, when it holds the delimiter, a line break
// or a quote; with its backslashes doubled when they escape.
std::string quoteCsvField(std::string_view value, const CsvDialect& dialect);

// Replaces field n by a prepared value, appending delimiters when the record is shorter. False past
// kMaxWrittenField.
bool setCsvField(std::string& record, size_t n, std::string_view prepared, const CsvDialect& dialect);

// Removes field n with one delimiter next to it. False when there is no such field.
bool removeCsvField(std::string& record, size_t n, const CsvDialect& dialect);

}  // namespace quorvan
