#include "webdocs/csv/csv_dialect.h"

#include <algorithm>
#include <cstdint>

namespace quorvan {

namespace {

// What each byte is to the splitter, outside quotes: 1 a line break, 2 a quote, 4 a backslash.
struct ByteClasses {
  uint8_t of[256] = {};

  constexpr explicit ByteClasses(const CsvDialect& dialect) {
    of[static_cast<uint8_t>('\r')] = 1;
    of[static_cast<uint8_t>('\n')] = 1;
    if (dialect.quotes) of[static_cast<uint8_t>('"')] = 2;
    if (dialect.escapes) of[static_cast<uint8_t>('\\')] = 4;
  }
};

}  // namespace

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
      i += 2;  // The next byte, whatever it is, is part of the record.
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    records.push_back({start, i});
    if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n') ++i;
    start = ++i;
  }
  records.push_back({start, size});
  return records;
}

size_t indexCsvFields(std::string_view record, const CsvDialect& dialect, std::vector<IndexedField>& fields,
                      size_t limit) {
  fields.clear();
  if (record.empty()) return 0;

  const char delimiter = dialect.delimiter;
  const bool quotes = dialect.quotes;
  const bool escapes = dialect.escapes;
  size_t count = 0;
  size_t start = 0;
  bool plain = true;
  bool quoted = false;
  for (size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (escapes && c == '\\') {
      ++i;  // The escaped byte is taken as it is.
      plain = false;
      continue;
    }
    if (quotes && c == '"') {
      quoted = !quoted;
      plain = false;
      continue;
    }
    if (quoted || c != delimiter) continue;

    if (count < limit) fields.push_back({start, i, plain});
    if (++count > kMaxFieldIndex) return count;
    start = i + 1;
    plain = true;
  }
  if (count < limit) fields.push_back({start, record.size(), plain});
  return count + 1;
}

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
  if (record.empty()) return 0;
  CsvRecordScanner scanner{record, dialect};
  size_t count = 1;
  while (scanner.find(count)) ++count;
  return count;
}

std::string decodeCsvField(std::string_view raw, const CsvDialect& dialect) {
  const bool plain = (!dialect.quotes || raw.find('"') == std::string_view::npos) &&
                     (!dialect.escapes || raw.find('\\') == std::string_view::npos);
  if (plain) return std::string{raw};

  std::string field;
  field.reserve(raw.size());
  bool escaped = false;
  bool quoted = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (dialect.escapes && !escaped && c == '\\') {
      escaped = true;
      continue;
    }
    if (escaped) {
      escaped = false;
      field += c;
      continue;
    }
    if (dialect.quotes && c == '"') {
      if (quoted && i + 1 < raw.size() && raw[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    field += c;
  }
  return field;
}

std::string quoteCsvField(std::string_view value, const CsvDialect& dialect) {
  std::string field;
  if (dialect.escapes && value.find('\\') != std::string_view::npos) {
    for (const char c : value) {
      field += c;
      if (c == '\\') field += c;
    }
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
  record.append(n - (fields - 1), dialect.delimiter);
  record += prepared;
  return true;
}

bool removeCsvField(std::string& record, size_t n, const CsvDialect& dialect) {
  CsvRecordScanner scanner{record, dialect};
  const auto field = scanner.find(n);
  if (!field) return false;
  if (n == 0) {
    const bool last = field->end == record.size();
    record.erase(0, last ? record.size() : field->end + 1);
  } else {
    record.erase(field->start - 1, field->end - field->start + 1);
  }
  return true;
}

}  // namespace quorvan
