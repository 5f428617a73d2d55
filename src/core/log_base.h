#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/failure.h"
#include "core/ref_counted_object.h"

namespace quorvan {

class ClsJsonObject;

// Where every engine says what it did and why it failed: error and information lines, tagged values and
// named contexts that nest. A log belongs to one call at a time.
class LogBase {
public:
  LogBase();
  virtual ~LogBase();

  void logError(std::string_view text) { add(Kind::Error, {}, text); }
  void logInfo(std::string_view text) { add(Kind::Info, {}, text); }
  void logRaw(std::string_view markup) { add(Kind::Raw, {}, markup); }
  void logData(std::string_view tag, std::string_view value) { add(Kind::Data, tag, value); }

  // Prefer LogContextExitor, which cannot forget to leave.
  void enterContext(std::string_view name) { add(Kind::Enter, name, {}); }
  void leaveContext() { add(Kind::Leave, {}, {}); }

  // `return log.fail("Why.");` in a function that returns a bool, an optional or a pointer. The second
  // form adds the offending value.
  Failure fail(std::string_view text);
  Failure fail(std::string_view text, std::string_view tag, std::string_view value);
  Failure fail(std::string_view text, std::string_view tag, int64_t value);

  void logDataLong(std::string_view tag, int64_t value);
  void logDataHex32(std::string_view tag, uint32_t value);
  void logDataBool(std::string_view tag, bool value);
  void logDataBracketed(std::string_view tag, std::string_view value);
  void logDataXTrunc(std::string_view tag, std::string_view value, size_t maxLength);
  void logDataHex(std::string_view tag, ByteView bytes);
  void logCurrentTime(std::string_view tag);
  void logElapsedMs(std::string_view tag, uint64_t startMonotonicMs);

  // The system's text and number for `errno`, and its text for a given error number.
  void logLastWindowsError();
  void logWindowsErrorCode(int code);

  // Defined in text/.
  void logDataBase64(std::string_view tag, ByteView bytes);
  void logDataQp(std::string_view tag, std::string_view text);
  void logDataQpBytes(std::string_view tag, ByteView bytes);

  // Defined in files/time/.
  void logCurrentDate(std::string_view tag, bool gmt);

  // The structured result of the running call, which `LastJsonData` returns. Defined in docmodel/json/.
  ClsJsonObject& getLastJsonData();
  Ref<ClsJsonObject> getLastJsonDataCopy();
  void setLastJsonString(std::string_view path, std::string_view value);
  void setLastJsonInt(std::string_view path, int value);
  void setLastJsonBool(std::string_view path, bool value);
  void clearLastJsonData() { m_lastJsonData.reset(); }

  // `VerboseLogging`: engines add detail when it is set.
  bool isVerbose() const { return m_verbose.load(std::memory_order_relaxed); }
  void setVerbose(bool verbose) { m_verbose = verbose; }

  // `UncommonOptions`: a list of keywords, matched as substrings without regard to case.
  const std::string& getOptions() const { return m_options; }
  void setOptions(std::string_view options) { m_options = options; }
  bool hasOption(std::string_view keyword) const;

  // `AbortCurrent`: set from any thread, and taken by the running operation's next progress check.
  bool getAbortCurrent() const { return m_abortCurrent.load(std::memory_order_relaxed); }
  void setAbortCurrent(bool abort) { m_abortCurrent.store(abort, std::memory_order_relaxed); }

  // Whether what is logged now is lost, so that detail that only the log would show need not be worked out.
  bool discards() const { return m_suppressors.load(std::memory_order_relaxed) != 0 || keepsNothing(); }

protected:
  enum class Kind : uint8_t { Error, Info, Raw, Data, Enter, Leave };

  virtual bool keepsNothing() const { return false; }

  // `name` is the tag of a value or the name of a context.
  virtual void record(Kind kind, std::string_view name, std::string_view text) = 0;

private:
  friend class LogSuppressor;

  void add(Kind kind, std::string_view name, std::string_view text);

  std::string m_options;
  Ref<ClsJsonObject> m_lastJsonData;
  std::atomic<int> m_suppressors = 0;
  std::atomic<bool> m_verbose = false;
  std::atomic<bool> m_abortCurrent = false;
};

// Discards everything: for calls whose messages are not wanted.
class LogNull final : public LogBase {
public:
  LogNull() = default;

  // Engines that write to this log still see the option keywords of `caller`.
  explicit LogNull(const LogBase& caller) { setOptions(caller.getOptions()); }

private:
  void record(Kind, std::string_view, std::string_view) override {}
  bool keepsNothing() const override { return true; }
};

// A named context that lasts until the end of the scope.
class LogContextExitor {
public:
  LogContextExitor(LogBase& log, std::string_view name, bool enter = true) : m_log{enter ? &log : nullptr} {
    if (m_log) m_log->enterContext(name);
  }

  ~LogContextExitor() {
    if (m_log) m_log->leaveContext();
  }

  LogContextExitor(const LogContextExitor&) = delete;
  LogContextExitor& operator=(const LogContextExitor&) = delete;

private:
  LogBase* m_log;
};

// Silences a log until the end of the scope, as while trying one format after another.
class LogSuppressor {
public:
  explicit LogSuppressor(LogBase& log) : m_log{log} { ++m_log.m_suppressors; }
  ~LogSuppressor() { --m_log.m_suppressors; }

  LogSuppressor(const LogSuppressor&) = delete;
  LogSuppressor& operator=(const LogSuppressor&) = delete;

private:
  LogBase& m_log;
};

}  // namespace quorvan
