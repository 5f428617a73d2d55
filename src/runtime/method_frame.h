#pragma once

#include <optional>
#include <string_view>

#include "runtime/cls_base.h"
#include "runtime/progress_monitor.h"
#include "runtime/state_epoch.h"

namespace quorvan {

// The frame of a public method: it holds the object's lock, starts the log afresh with a context named
// after the method, and keeps the accounts of progress.
//
//   std::optional<XString> ClsThing::Fetch(const XString& name, ProgressEvent* events) {
//     MethodFrame call{*this, "Fetch", events};
//     if (name.isEmpty()) return call.fail("The name is empty.");
//     return call.finish(fetch(name, call.monitor(), call.log()));
//   }
//
// A frame opened inside another of the same object, as by a callback, nests in the log of the outer one.
// One opened from a callback of the outer call keeps that call's `AbortCurrent` for it: the call runs with
// the flag false, and when it ends leaves the flag as the outer call had it, so that it neither takes nor
// clears an abort meant for the call that called back, nor hands on one that its own callbacks asked late.
class MethodFrame {
public:
  MethodFrame(ClsBase& object, std::string_view method, ProgressEvent* events = nullptr)
      : MethodFrame{object, method, events, _qvErrorLog::Preamble::Full} {}
  ~MethodFrame();

  MethodFrame(const MethodFrame&) = delete;
  MethodFrame& operator=(const MethodFrame&) = delete;

  LogBase& log() { return m_object.m_log; }

  // Never null: even without a listener it answers to `AbortCurrent`.
  ProgressMonitor* monitor() { return &m_monitor; }

  // Logs "Success." or "Failed." and hands back the result: a bool, an optional or a Ref. Success also
  // takes the progress to 100 percent.
  template <class Result>
  Result finish(Result result) {
    logSuccess(static_cast<bool>(result));
    return result;
  }

  // Logs the reason, if it has not been logged already, and "Failed.".
  Failure fail(std::string_view reason = {});

  // For a check that ran, such as a signature's or whether a file exists: a "no" is the answer to the call,
  // not its failure, so the call ends "Success." either way, a "no" after a line that says so.
  bool verdict(bool matches) {
    logVerdict(matches);
    return matches;
  }
  // Nothing, when the check could not run (no key, no signature), fails the call.
  bool verdict(std::optional<bool> matches) {
    if (!matches) return fail();
    return verdict(*matches);
  }

  // For a check whose result is also its success, as a boolean member's is unless its declaration sets it
  // apart as an answer: a "no" is logged as such and ends "Failed.".
  bool storedVerdict(bool matches) {
    if (!matches) logNo();
    return finish(matches);
  }
  bool storedVerdict(std::optional<bool> matches) {
    if (!matches) return fail();
    return storedVerdict(*matches);
  }

  // The binding clears this before each call and reads it after: a call whose outermost frame ended
  // "Failed." has failed, whatever its result says.
  static void forgetFailure() { s_failedObject = nullptr; }
  static bool failedIn(const ClsBase& object) { return s_failedObject == &object; }

protected:
  MethodFrame(ClsBase& object, std::string_view method, ProgressEvent* events, _qvErrorLog::Preamble preamble,
              bool readsOnly = false);

private:
  void logSuccess(bool success);
  void logOutcome(bool success);
  void logVerdict(bool matches);
  void logNo();

  // The object whose outermost frame on this thread last ended "Failed.". Every call reads it, so it is
  // reached as a fixed offset from the thread pointer rather than looked up: one pointer fits in the room
  // that the loader keeps for modules loaded later.
  [[gnu::tls_model("initial-exec")]] static inline thread_local const ClsBase* s_failedObject = nullptr;

  ClsBase& m_object;
  CritSecExitor m_lock;
  ProgressMonitor m_monitor;
  bool m_readsOnly;
  bool m_fromCallback = false;
  bool m_keptAbort = false;
  unsigned m_callbacksOutside;
};

// In line, since every call of the library opens one: a method that only answers a question costs little
// more than its frame.
inline MethodFrame::MethodFrame(ClsBase& object, std::string_view method, ProgressEvent* events,
                                _qvErrorLog::Preamble preamble, bool readsOnly)
    : m_object{object},
      m_lock{object},
      m_monitor{events, static_cast<uint32_t>(object.get_HeartbeatMs()),
                static_cast<uint32_t>(object.get_PercentDoneScale())},
      m_readsOnly{readsOnly},
      m_callbacksOutside{object.m_callbacksAtFrame} {
  if (!m_readsOnly) StateEpoch::enterChange();
  _qvLogger& log = object.m_log;
  if (object.m_openFrames > 0) {
    log.enterContext(method);
    // A callback of the frame outside is running: this call is its, and an abort it asked is not.
    m_fromCallback = object.m_callbacksRunning > object.m_callbacksAtFrame;
    if (m_fromCallback && log.getAbortCurrent()) {
      m_keptAbort = true;
      log.setAbortCurrent(false);
    }
  } else {
    log.enterMethod(method, preamble);
    log.clearLastJsonData();
    log.setAbortCurrent(false);
  }
  object.m_callbacksAtFrame = object.m_callbacksRunning;
  ++object.m_openFrames;
}

inline MethodFrame::~MethodFrame() {
  // Still under the lock, so that whoever takes it next sees the change.
  if (!m_readsOnly) StateEpoch::leaveChange();
  m_object.m_callbacksAtFrame = m_callbacksOutside;
  if (m_fromCallback) log().setAbortCurrent(m_keptAbort);
  if (--m_object.m_openFrames == 0) {
    m_object.m_log.leaveMethod();
  } else {
    log().leaveContext();
  }
}

// The frame of a simple method: its log names only the version, and it need not call `finish`.
class LightFrame : public MethodFrame {
public:
  LightFrame(ClsBase& object, std::string_view method)
      : MethodFrame{object, method, nullptr, _qvErrorLog::Preamble::VersionOnly} {}
};

// The frame of a method that changes nothing, so that views derived from state stay valid
// (runtime/state_epoch.h).
class ReadingFrame : public MethodFrame {
public:
  ReadingFrame(ClsBase& object, std::string_view method,
               _qvErrorLog::Preamble preamble = _qvErrorLog::Preamble::Full)
      : MethodFrame{object, method, nullptr, preamble, true} {}
};

}  // namespace quorvan
