#pragma once

#include <memory>
#include <vector>

#include "js/frame/napi.h"

namespace quorvan::js {

class TaskReturns;

// The module's state in one JavaScript environment: the main thread, or a worker thread.
class Environment {
public:
  static void attach(napi_env env);
  static Environment& of(napi_env env);

  // A class is built when it is first asked for, which keeps `require` quick.
  napi_value constructorOf(const ClassInfo& info);

  // A new JavaScript object around `object`; null with an exception pending if that fails.
  napi_value wrap(Ref<ClsBase> object);

  // For the constructor: the object that `wrap` is handing over, if any. A script has no way to put one here.
  Ref<ClsBase> takeHandedOver() { return std::move(m_handedOver); }

  // The key under which an object keeps one of its progress callbacks.
  napi_value callbackKey(size_t callback);

  // Null until the first run with a callback.
  std::shared_ptr<TaskReturns>& taskReturns() { return m_taskReturns; }

private:
  explicit Environment(napi_env env);
  ~Environment();

  napi_env m_env;
  std::vector<napi_ref> m_constructors;
  napi_ref m_callbackKeys = nullptr;
  Ref<ClsBase> m_handedOver;
  std::shared_ptr<TaskReturns> m_taskReturns;
};

}  // namespace quorvan::js
