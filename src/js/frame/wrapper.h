#pragma once

#include "js/frame/napi.h"

namespace quorvan::js {

// The native half of a JavaScript object. It lives until that object is collected.
struct Wrapper {
  // For the receiver of a method, whose class the engine has already checked.
  static Wrapper* ofReceiver(napi_env env, napi_value self);

  // For any value: null unless it is one of this module's objects.
  static Wrapper* of(napi_env env, napi_value value);
  static Wrapper* of(napi_env env, napi_value value, const std::type_info& expectedClass);

  // The same for the receiver of a property, which, like that of a method, is remembered for the next call.
  static Wrapper* ofThis(napi_env env, napi_value self, const std::type_info& expectedClass);

  // Tells the collector when the object has grown or shrunk by a real amount: as it answers now, unless
  // another thread holds it, or as it answered under the lock of the call that has just ended.
  void reportMemoryUsage(napi_env env);
  void reportMemoryUsage(napi_env env, size_t usage);

  const ClassInfo& info;
  Ref<ClsBase> object;
  int64_t reportedBytes = 0;
  size_t heldAt = 0;  // its place among the objects of its environment
  bool hasCallbacks = false;

  // Running calls that have this object as an argument and may call back into the script. Their engines
  // hold views of its content, so the script must not change it meanwhile.
  int borrowers = 0;

  // The exact string properties that were set to a value holding CR, LF or NUL, which may hold it still.
  std::vector<const Property*> unsendable;
};

// Frees what every object of the environment still holds, when the environment ends.
void releaseAllObjects(napi_env env);

// The constructor of every class, with or without `new`.
napi_value construct(napi_env env, napi_callback_info info);

}  // namespace quorvan::js
