/*
 * Splits CSV text into records and records into fields, decodes a field's raw bytes into its text,
 * and edits single fields inside a raw record. Reading narrows from record spans to field spans,
 * which are byte offsets and hold only until the text changes. Writing takes the other way: a
 * value has to pass through quoteCsvField before setCsvField, which stores what it gets as it
 * stands. The splitter, FieldWalker and CsvRecordScanner each track quotes and backslashes on
 * their own but by the same rules; changing one alone would make an indexed field and an edited
 * one differ.
 */
#include "webdocs/csv/csv_dialect.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvan {

namespace {

// What each byte is to the splitter, outside quotes: 1 a line break, 2 a quote, 4 a backslash.
struct ByteClasses {
  uint8_t of[256] = {};

  // A byte left at 0 is skipped in the splitter's inner loop. With quotes or escapes off, their
  // characters stay 0 and so are ordinary text.
  constexpr explicit ByteClasses(const CsvDialect& dialect) {
    of[static_cast<uint8_t>('\r')] = 1;
    of[static_cast<uint8_t>('\n')] = 1;
    if (dialect.quotes) of[static_cast<uint8_t>('"')] = 2;
    if (dialect.escapes) of[static_cast<uint8_t>('\\')] = 4;
  }
};

}  // namespace

// A doubled quote needs no case of its own, as it flips the state twice. A quote that is never
// closed takes the rest of the text into one record.
std::vector<FieldSpan> splitCsvRecords(std::string_view text, const CsvDialect& dialect) {
  std::vector<FieldSpan> records;
  if (text.empty()) return records;

  const ByteClasses classes{dialect};
  const auto* const bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  bool quoted = false;
  size_t start = 0;
  size_t i = 0;
  while (i < size) {
    if (quoted) {
      // Only a quote ends a quoted run, and only a backslash hides one.
      while (i < size && bytes[i] != '"' && !(dialect.escapes && bytes[i] == '\\')) ++i;
    } else {
      while (i < size && classes.of[bytes[i]] == 0) ++i;
    }
    if (i == size) break;

    const uint8_t c = bytes[i];
    if (dialect.escapes && c == '\\') {
      // This can step past the end after a final backslash, which is why the last record ends at
      // `size` and not at `i`.
      i += 2;  // The next byte, whatever it is, is part of the record.
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    records.push_back({start, i});
    // CR LF is one break, while a lone CR or LF is a break too.
    if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n') ++i;
    start = ++i;
  }
  // What follows the last break is a record even when empty: "a\n" gives {0,1} and {2,2}.
  records.push_back({start, size});
  return records;
}

namespace {

// Walks a record's fields, visiting only its delimiters, quotes and backslashes: sixteen bytes at a time
// where the processor compares them so.
class FieldWalker {
public:
  FieldWalker(std::string_view record, const CsvDialect& dialect, std::vector<IndexedField>& fields,
              size_t limit)
      : m_record{record}, m_dialect{dialect}, m_fields{fields}, m_limit{limit} {}

  // Returns the number of fields in the record, which can exceed what was stored, since `limit`
  // bounds only the vector.
  size_t run() {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i delimiter = _mm_set1_epi8(m_dialect.delimiter);
    // A feature that is off compares against the delimiter again, so it adds no matches and the
    // loop needs no branch.
    const __m128i quote = _mm_set1_epi8(m_dialect.quotes ? '"' : m_dialect.delimiter);
    const __m128i backslash = _mm_set1_epi8(m_dialect.escapes ? '\\' : m_dialect.delimiter);
    for (; i + 16 <= m_record.size(); i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_record.data() + i));
      const __m128i found =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter), _mm_cmpeq_epi8(bytes, quote)),
                       _mm_cmpeq_epi8(bytes, backslash));
      // The lowest set bit is taken first and then cleared, so visits run in the order of the
      // record, as the quote state requires.
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(found)); mask != 0; mask &= mask - 1) {
        if (!visit(i + static_cast<size_t>(__builtin_ctz(mask)))) return m_count;
      }
    }
#endif
    for (; i < m_record.size(); ++i) {
      const char c = m_record[i];
      if ((c == m_dialect.delimiter || (m_dialect.quotes && c == '"') || (m_dialect.escapes && c == '\\')) &&
          !visit(i))
        return m_count;
    }
    finish(m_record.size());
    return m_count + 1;
  }

private:
  // False once the count is as high as it goes.
  bool visit(size_t at) {
    // Kept as a position in the record, so a backslash in the last byte of one block still hides
    // the first byte of the next.
    if (at < m_skipUntil) return true;  // An escaped byte.
    const char c = m_record[at];
    if (m_dialect.escapes && c == '\\') {
      m_skipUntil = at + 2;
      m_escaped = true;
    } else if (m_dialect.quotes && c == '"') {
      m_quoted = !m_quoted;
      if (m_quotes++ == 0) m_firstQuote = at;
      m_lastQuote = at;
    } else if (!m_quoted) {
      finish(at);
      // Field kMaxFieldIndex has just ended, so the count is kMaxFieldIndex + 1, the same ceiling
      // that `find` sets for countCsvFields.
      if (++m_count > kMaxFieldIndex) return false;
      m_start = at + 1;
      m_quotes = 0;
      m_escaped = false;
    }
    return true;
  }

  // Keeps the field that ends at `end`, if there is room. One in quotes from end to end, with none inside,
  // is kept as the text between them.
  void finish(size_t end) {
    if (m_count >= m_limit) return;
    // The third value is true only where the span is already the field's text. `"a""b"` has four
    // quotes and `a"b"` has two that do not enclose it, so both still need decoding; `"abc"` at 0
    // to 5 is kept as 1 to 4.
    if (m_escaped || (m_quotes != 0 && m_quotes != 2)) {
      m_fields.push_back({m_start, end, false});
    } else if (m_quotes == 0) {
      m_fields.push_back({m_start, end, true});
    } else if (m_firstQuote == m_start && m_lastQuote + 1 == end) {
      m_fields.push_back({m_start + 1, end - 1, true, true});
    } else {
      m_fields.push_back({m_start, end, false});
    }
  }

  std::string_view m_record;
  const CsvDialect& m_dialect;
  std::vector<IndexedField>& m_fields;
  size_t m_limit;
  size_t m_count = 0;  // Delimiters so far.
  size_t m_start = 0;
  size_t m_skipUntil = 0;
  size_t m_quotes = 0;  // In the current field.
  size_t m_firstQuote = 0;
  size_t m_lastQuote = 0;
  bool m_escaped = false;  // The current field holds a backslash that escapes.
  bool m_quoted = false;
};

}  // namespace

size_t indexCsvFields(std::string_view record, const CsvDialect& dialect, std::vector<IndexedField>& fields,
                      size_t limit) {
  fields.clear();
  if (record.empty()) return 0;
  return FieldWalker{record, dialect, fields, limit}.run();
}

// Moves past the next delimiter outside quotes and counts it. At the end of the record it returns
// false and leaves the index on the last field.
bool CsvRecordScanner::skipField() {
  bool escaped = false;
  bool quoted = false;
  for (; m_at < m_record.size(); ++m_at) {
    const char c = m_record[m_at];
    if (m_dialect.escapes && (escaped || c == '\\')) {
      escaped = !escaped;
      continue;
    }
    if (m_dialect.quotes && c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && c == m_dialect.delimiter) {
      ++m_at;
      ++m_index;
      return true;
    }
  }
  return false;
}

// The scanner only goes forward, so a field before the current one is not found. In "a,bc,d",
// field 1 starts at 2, skipField stops at 5, and the end is one less, 4.
std::optional<FieldSpan> CsvRecordScanner::find(size_t n) {
  if (m_record.empty() || n > kMaxFieldIndex || n < m_index) return std::nullopt;
  while (m_index < n) {
    if (!skipField()) return std::nullopt;
  }
  const size_t start = m_at;
  const size_t index = m_index;
  const bool more = skipField();
  const size_t end = more ? m_at - 1 : m_record.size();
  // Stay at the start of the field, so that it can be asked for again.
  m_at = start;
  m_index = index;
  return FieldSpan{start, end};
}

size_t countCsvFields(std::string_view record, const CsvDialect& dialect) {
  // An empty record has no fields, while "," has two empty ones.
  if (record.empty()) return 0;
  CsvRecordScanner scanner{record, dialect};
  size_t count = 1;
  while (scanner.find(count)) ++count;
  return count;
}

std::string decodeCsvField(std::string_view raw, const CsvDialect& dialect) {
  std::string field;
  decodeCsvField(raw, dialect, field);
  return field;
}

void decodeCsvField(std::string_view raw, const CsvDialect& dialect, std::string& field) {
  const bool plain = (!dialect.quotes || raw.find('"') == std::string_view::npos) &&
                     (!dialect.escapes || raw.find('\\') == std::string_view::npos);
  if (plain) {
    field = raw;
    return;
  }
  // Decoding writes at most one byte for each byte read, so the raw size is always room enough.
  // `raw` must not point into `field`, which is resized before it is read.
  field.resize(raw.size());
  field.resize(static_cast<size_t>(decodeCsvFieldTo(raw, dialect, field.data()) - field.data()));
}

// The caller provides room for raw.size() bytes; the end of the text is returned and no terminator
// is written.
char* decodeCsvFieldTo(std::string_view raw, const CsvDialect& dialect, char* out) {
  // Copies, since what is written could be the dialect for all the compiler knows.
  const bool quotes = dialect.quotes;
  const bool escapes = dialect.escapes;
  bool quoted = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (quotes && c == '"') {
      // Only inside quotes does a pair stand for one quote: `"a""b"` decodes to `a"b`, while `""`
      // alone opens and closes an empty text.
      if (quoted && i + 1 < raw.size() && raw[i + 1] == '"') {
        *out++ = '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (escapes && c == '\\') {
      // The next byte, whatever it is, is text.
      if (++i < raw.size()) *out++ = raw[i];
    } else {
      *out++ = c;
    }
  }
  return out;
}

std::string quoteCsvField(std::string_view value, const CsvDialect& dialect) {
  std::string field;
  if (dialect.escapes && value.find('\\') != std::string_view::npos) {
    for (const char c : value) {
      field += c;
      if (c == '\\') field += c;
    }
    // `value` now views `field`, which must stay unchanged from here on.
    value = field;
  }
  const bool needsQuotes = std::ranges::any_of(
      value, [&](char c) { return c == dialect.delimiter || c == '\r' || c == '\n' || c == '"'; });
  if (!needsQuotes) return std::string{value};

  std::string quoted = "\"";
  for (const char c : value) {
    quoted += c;
    if (c == '"') quoted += c;
  }
  return quoted + '"';
}

bool setCsvField(std::string& record, size_t n, std::string_view prepared, const CsvDialect& dialect) {
  if (n > kMaxWrittenField) return false;
  if (record.empty()) {
    record.assign(n, dialect.delimiter);
    // An empty record would have no field 0 at all, so a lone delimiter is stored to make it
    // exist.
    if (n == 0 && prepared.empty()) record = dialect.delimiter;
    record += prepared;
    return true;
  }
  CsvRecordScanner scanner{record, dialect};
  if (const auto field = scanner.find(n)) {
    record.replace(field->start, field->end - field->start, prepared);
    return true;
  }
  const size_t fields = countCsvFields(record, dialect);
  // Setting field 4 of "a,b" appends 4 - (2 - 1) = 3 delimiters, which leaves fields 2 and 3
  // empty.
  record.append(n - (fields - 1), dialect.delimiter);
  record += prepared;
  return true;
}

bool removeCsvField(std::string& record, size_t n, const CsvDialect& dialect) {
  CsvRecordScanner scanner{record, dialect};
  const auto field = scanner.find(n);
  if (!field) return false;
  // Field 0 has no delimiter before it, so the one after it goes instead: "a,b" becomes "b". Later
  // fields take the one in front: field 1 of "a,b,c" erases 2 bytes from 1, leaving "a,c".
  if (n == 0) {
    const bool last = field->end == record.size();
    record.erase(0, last ? record.size() : field->end + 1);
  } else {
    record.erase(field->start - 1, field->end - field->start + 1);
  }
  return true;
}

}  // namespace quorvan
