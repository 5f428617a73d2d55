#pragma once

#include <initializer_list>
#include <thread>

#include "js/frame/napi.h"
#include "runtime/cls_base.h"
#include "runtime/progress_event.h"

namespace quorvan::js {

inline constexpr const char* callbackNames[] = {"AbortCheck", "PercentDone", "ProgressInfo"};

// The accessors of the three callback properties. Their data points at an element of `callbackNames`.
// A callback is kept in a hidden property of its object, so one that mentions the object does not pin it.
napi_value getCallbackProperty(napi_env env, napi_callback_info info);
napi_value setCallbackProperty(napi_env env, napi_callback_info info);

// Passes the events of one synchronous call to the callbacks of its object. A callback that throws aborts
// the operation; the exception stays pending, and reaches the script when the call returns.
class JsProgressEvent final : public ProgressEvent {
public:
  // `busy`, when not null, is the target of the call, which counts each callback as running until it
  // returns: meanwhile a refused call of the object releases nothing of what the call is using, and in a
  // class whose connection carries one command at a time the members not safe for callbacks are refused.
  JsProgressEvent(napi_env env, napi_value object, ClsBase* busy = nullptr)
      : m_env{env}, m_object{object}, m_busy{busy} {}

  bool AbortCheck() override;
  bool PercentDone(uint32_t percent) override;
  void ProgressInfo(Text name, Text value) override;
  bool listensToPercentDone() const override;

  bool threw() const { return m_threw; }

private:
  enum Callback : size_t { abortCheck, percentDone, progressInfo };

  bool call(Callback callback, std::initializer_list<Value> arguments);
  bool callInScope(Callback callback, std::initializer_list<Value> arguments);

  napi_env m_env;
  napi_value m_object;
  ClsBase* m_busy;
  std::thread::id m_thread = std::this_thread::get_id();
  bool m_threw = false;
};

}  // namespace quorvan::js
