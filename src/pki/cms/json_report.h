/*
 * Addresses one place in the log's JSON data by a path prefix. Children are new objects with a
 * longer prefix, and setters write straight to the log, so nothing is buffered here and the log
 * must outlive the object.
 */
#pragma once

#include <string>

#include "core/log_base.h"

namespace quorvan {

// A place in the running call's `LastJsonData`.
class JsonReport {
public:
  JsonReport(LogBase& log, std::string_view path) : m_log{log}, m_prefix{std::string{path} + '.'} {}

  JsonReport member(std::string_view name) const { return {m_log, pathOf(name)}; }
  JsonReport element(std::string_view array, size_t index) const { return member(indexed(array, index)); }
  // The quotes keep the dots inside the OID from being taken for steps of the path.
  JsonReport memberNamedByOid(const std::string& oid) const { return member('"' + oid + '"'); }

  // An empty text is left out.
  void setText(std::string_view name, std::string_view value) const;
  void setBase64(std::string_view name, ByteView value) const;
  void setInt(std::string_view name, int value) const { m_log.setLastJsonInt(pathOf(name), value); }
  void setBool(std::string_view name, bool value) const { m_log.setLastJsonBool(pathOf(name), value); }

  size_t sizeOfArray(std::string_view name) const;
  void appendText(std::string_view array, std::string_view value) const {
    // The index one past the last element appends: with 2 elements it is 2. An empty value adds
    // none.
    setText(indexed(array, sizeOfArray(array)), value);
  }

private:
  static std::string indexed(std::string_view array, size_t index);
  std::string pathOf(std::string_view name) const { return m_prefix + std::string{name}; }

  LogBase& m_log;
  std::string m_prefix;
};

}  // namespace quorvan
