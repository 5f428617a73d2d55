#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "core/data_buffer.h"
#include "core/ref_counted_object.h"
#include "core/xstring.h"
#include "runtime/log/logger.h"

namespace quorvan {

class ProgressEvent;
class _clsTaskBase;

// How a JavaScript Date crosses the API.
using UnixTime = std::chrono::sys_seconds;

// The base of every API class: the object's lock, the log of its last call, and the properties that all
// classes share. A public method opens a MethodFrame; a property accessor opens a CritSecExitor. The
// destructor may run inside the script's garbage collection, so it never waits for a peer.
class ClsBase : public RefCountedObject {
public:
  ClsBase();
  ~ClsBase() override;

  _qvLogger& getLog() { return m_log; }

  // The binding sets this from each method's result; the methods themselves do not.
  bool get_LastMethodSuccess() const { return m_lastMethodSuccess.load(std::memory_order_relaxed); }
  void put_LastMethodSuccess(bool success) { m_lastMethodSuccess.store(success, std::memory_order_relaxed); }

  XString get_LastErrorText() const { return m_log.getErrorText(); }
  XString get_LastErrorXml() const { return m_log.getErrorXml(); }
  XString get_LastErrorHtml() const { return m_log.getErrorHtml(); }
  XString get_Version() const;

  bool get_VerboseLogging() const { return m_log.isVerbose(); }
  virtual void put_VerboseLogging(bool verbose);

  XString get_DebugLogFilePath() const { return m_log.getDebugLogFilePath(); }
  virtual void put_DebugLogFilePath(const XString& path);

  XString get_UncommonOptions() const;
  virtual void put_UncommonOptions(const XString& options);

  // These never wait for a running method.
  bool get_AbortCurrent() const { return m_log.getAbortCurrent(); }
  void put_AbortCurrent(bool abort) { m_log.setAbortCurrent(abort); }
  int get_HeartbeatMs() const { return m_heartbeatMs; }
  void put_HeartbeatMs(int milliseconds) { m_heartbeatMs = milliseconds; }
  int get_PercentDoneScale() const { return m_percentDoneScale; }
  void put_PercentDoneScale(int scale);

  // Defined in docmodel/json/.
  Ref<ClsJsonObject> LastJsonData();

  // Heap bytes that the object holds. A class that can grow large answers cheaply, so that the script's
  // collector learns what it would gain.
  virtual size_t getMemoryUsage() const { return 0; }

  // The binding holds the locks of a call's target and object arguments until the call returns. A class
  // that other threads must reach meanwhile (a stream, a task) answers true and takes its lock itself.
  virtual bool managesOwnLock() const { return false; }

  // The queued or running task whose run holds the object's lock, while it does (runtime/tasks/), and
  // whether a call that the run has started has it as an argument, which it may rewrite, rather than only
  // as the target of a call.
  const _clsTaskBase* heldForRun() const { return m_heldForRun.load(std::memory_order_acquire); }
  bool heldAsArgument() const { return m_heldAsArgument.load(); }
  void setHeldForRun(const _clsTaskBase* run) { m_heldForRun.store(run, std::memory_order_release); }
  void setHeldAsArgument(bool asArgument) { m_heldAsArgument.store(asArgument); }

  // A call was refused before it started, because one of its settings (or, with false, one of its
  // arguments) holds a CR, LF or NUL that would break a protocol line. For a class that records why its
  // last call failed.
  virtual void refusedUnsendable(bool setting) { (void)setting; }

  // A call of the object starts, under its lock: also one that the binding refuses before it runs. A class
  // that keeps what its last call was told empties it here, so that no call shows what the one before it
  // was told; its own frames of a call do the same.
  virtual void callStarts() {}

  // A call of the object is running a callback of the script on this thread. In a class whose connection
  // carries one command at a time, the binding meanwhile refuses every member of the object but those
  // declared safe for callbacks: the command in flight waits for the callback, and would take another call's
  // answer for its own, or find its connection closed, replaced or reconfigured under it. Only the thread
  // that holds the object's lock counts callbacks, so any other thread reads false and waits for the lock.
  bool isCallingBackHere() const { return isHeldHere() && m_callbacksRunning != 0; }
  void callbackStarts() { ++m_callbacksRunning; }
  void callbackEnds() { --m_callbacksRunning; }

  // Replaces the log with that of a call that did nothing else, unless a method is running on another thread.
  void logMethodResult(std::string_view method, bool success);
  void logErrorInMethod(std::string_view method, std::string_view error);

  // Between text and the bytes that a `Charset` property or argument names. Defined in text/.
  // The text of bytes in the charset, or nothing, with a log line that names the charset, when they are not
  // all text in it. The rule of every member that reads text in a charset that the caller names.
  static std::optional<XString> charsetBytesToText(std::string_view charset, ByteView bytes, LogBase& log);
  static std::optional<DataBuffer> stringToCharsetBytes(std::string_view charset, std::string_view text,
                                                        LogBase& log);

private:
  friend class MethodFrame;

  _qvLogger m_log;
  int m_openFrames = 0;
  unsigned m_callbacksRunning = 0;  // Under the object's lock.
  unsigned m_callbacksAtFrame = 0;  // `m_callbacksRunning` as the innermost open frame opened.
  std::atomic<int> m_heartbeatMs = 0;
  std::atomic<int> m_percentDoneScale;
  std::atomic<bool> m_lastMethodSuccess = true;
  std::atomic<const _clsTaskBase*> m_heldForRun = nullptr;
  std::atomic<bool> m_heldAsArgument = false;
};

}  // namespace quorvan
