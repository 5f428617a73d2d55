#include "webdocs/csv/csv_dialect.h"

#include <algorithm>

namespace quorvan {

std::vector<std::string> splitCsvRecords(std::string_view text, const CsvDialect& dialect) {
  std::vector<std::string> records;
  if (text.empty()) return records;

  bool escaped = false;
  bool quoted = false;
  size_t start = 0;
  std::string record;
  const auto flush = [&](size_t end) {
    record.append(text, start, end - start);
    records.push_back(std::move(record));
    record.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (dialect.escapes && escaped) {
      escaped = false;
      continue;
    }
    if (dialect.escapes && c == '\\') {
      escaped = true;
      continue;
    }
    if (dialect.quotes && c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted || (c != '\r' && c != '\n')) continue;

    flush(i);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  flush(text.size());
  return records;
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
