#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "runtime/log/logger.h"

namespace quorvan::test {

// A log to hand to an engine and to question afterwards.
class TestLog {
public:
  operator LogBase&() { return m_log; }
  std::string text() const { return m_log.getErrorText(); }
  testing::AssertionResult says(std::string_view words) const;

private:
  _qvLogger m_log;
};

// A folder that is removed, with its content, at the end of the scope.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();

  const std::string& path() const { return m_path; }
  std::string operator/(std::string_view name) const { return m_path + '/' + std::string{name}; }

  std::string write(std::string_view name, std::string_view content) const;  // Returns the path.
  std::string read(std::string_view name) const;

private:
  std::string m_path;
};

// Gives one of the engines' settings for tests a value, and its old one back at the end of the scope.
template <class Value>
class ScopedSetting {
public:
  ScopedSetting(std::atomic<Value>& setting, Value value)
      : m_setting{setting}, m_old{setting.exchange(value)} {}
  ~ScopedSetting() { m_setting = m_old; }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
  std::atomic<Value>& m_setting;
  Value m_old;
};

DataBuffer fromHex(std::string_view hex);
std::string toHex(ByteView bytes);

// The same bytes for the same seed.
DataBuffer patternBytes(size_t size, uint32_t seed = 1);

// The standard output of a shell command. The test fails unless it exits with 0.
std::string runPeer(const std::string& command);

// The content of a file, named from the project's root, in which the tests run.
std::string readFile(const std::string& path);

}  // namespace quorvan::test
