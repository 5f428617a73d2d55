/*
 * Carries progress reports from a running call to the functions that a script has set on its
 * object. The accessors keep each function on the JavaScript object under a hidden key, and each
 * report looks it up there again, converts its arguments, calls it and takes the answer as whether
 * to abort. Once a report has failed, as when the callback throws, every later one on the script's
 * thread answers abort without running script.
 */
#include "js/frame/progress_bridge.h"

#include "js/frame/conversions.h"
#include "js/frame/environment.h"
#include "js/frame/wrapper.h"

namespace quorvan::js {
namespace {

bool isFunction(napi_env env, napi_value value) {
  // Stays undefined if the query fails, so a missing value counts as no function.
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  return type == napi_function;
}

napi_value keyOf(const CallInfo<1>& call) {
  // The accessor's data must point into `callbackNames` itself: the distance from its start is the
  // index, so `&callbackNames[2]` gives 2.
  return Environment::of(call.env).callbackKey(&call.data<const char*>() - callbackNames);
}

}  // namespace

napi_value getCallbackProperty(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info};
  napi_value callback = nullptr;
  if (Wrapper::of(env, call.self)) napi_get_property(env, call.self, keyOf(call), &callback);
  return callback;
}

napi_value setCallbackProperty(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info};
  Wrapper* const wrapper = Wrapper::of(env, call.self);
  // Anything but a function is ignored without an error, and a callback set earlier stays.
  if (!wrapper || !wrapper->info.hasCallbacks || !isFunction(env, call.arguments[0])) return nullptr;

  // Neither enumerable nor writable, but configurable, so that a later assignment can define it
  // anew.
  const napi_property_descriptor hidden{
      .name = keyOf(call), .value = call.arguments[0], .attributes = napi_configurable};
  napi_define_properties(env, call.self, 1, &hidden);
  wrapper->hasCallbacks = true;
  return nullptr;
}

bool JsProgressEvent::AbortCheck() {
  return call(abortCheck, {});
}

bool JsProgressEvent::PercentDone(uint32_t percent) {
  return call(percentDone, {percent});
}

void JsProgressEvent::ProgressInfo(Text name, Text value) {
  call(progressInfo, {XString{name}, XString{value}});
}

bool JsProgressEvent::listensToPercentDone() const {
  // The property cannot be read from another thread, so the answer there is that someone may
  // listen.
  if (std::this_thread::get_id() != m_thread) return true;
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(m_env, &scope);
  napi_value function = nullptr;
  const napi_status status =
      napi_get_property(m_env, m_object, Environment::of(m_env).callbackKey(percentDone), &function);
  const bool listens = status == napi_ok && isFunction(m_env, function);
  napi_close_handle_scope(m_env, scope);
  return listens;
}

bool JsProgressEvent::call(Callback callback, std::initializer_list<Value> arguments) {
  // An engine's own threads may report too, but only the script's thread can run the script.
  if (std::this_thread::get_id() != m_thread) return false;
  // The exception may still be pending, and script must not run again until it has reached the
  // caller.
  if (m_threw) return true;

  // Frees the handles of each report at once; otherwise a long call would gather them until it
  // returned to the script.
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(m_env, &scope);
  const bool abort = callInScope(callback, arguments);
  napi_close_handle_scope(m_env, scope);
  return abort;
}

bool JsProgressEvent::callInScope(Callback callback, std::initializer_list<Value> arguments) {
  napi_value function = nullptr;
  napi_status status =
      napi_get_property(m_env, m_object, Environment::of(m_env).callbackKey(callback), &function);
  // No callback is set, so the work goes on. A failed lookup instead falls through to the abort at
  // the end.
  if (status == napi_ok && !isFunction(m_env, function)) return false;

  std::array<napi_value, 2> converted{};
  size_t count = 0;
  // A report whose text cannot become a string whole is not given to the callback.
  for (const Value& argument : arguments) {
    if (status == napi_ok && !(converted[count++] = toJs(m_env, argument, Type::String))) {
      if (m_busy) m_busy->getLog().logError(whyNotMade(argument));
      return false;
    }
  }

  napi_value global = nullptr;
  napi_value answer = nullptr;
  napi_get_global(m_env, &global);
  if (status == napi_ok) {
    // The call that reports holds its object's lock on this thread, which the count needs.
    ClsBase* const busy = m_busy && m_busy->isHeldHere() ? m_busy : nullptr;
    if (busy) busy->callbackStarts();
    status = napi_call_function(m_env, global, function, count, converted.data(), &answer);
    // A throw in the script comes back as a status, not as a C++ exception, so this still runs and
    // the count stays balanced.
    if (busy) busy->callbackEnds();
  }

  Value abort;
  if (status == napi_ok && coerce(m_env, answer, Type::Bool, abort)) return std::get<bool>(abort);

  // Reached when the lookup, the call or the reading of its answer failed.
  m_threw = true;
  requestAbort();
  return true;
}

}  // namespace quorvan::js
