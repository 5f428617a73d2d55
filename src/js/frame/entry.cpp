// What Node calls when it loads the module. index.js turns these exports into the public ones.

#include "js/frame/conversions.h"
#include "js/frame/declarations.h"
#include "js/frame/environment.h"
#include "js/frame/module.h"
#include "js/frame/task_runs.h"

namespace quorvan::js {
namespace {

napi_value getClass(napi_env env, napi_callback_info info) {
  return Environment::of(env).constructorOf(CallInfo<1>{env, info}.data<ClassInfo>());
}

napi_value getDeclarations(napi_env env, napi_callback_info) {
  return toJs(env, describeDeclarations());
}

napi_value makeClassList(napi_env env) {
  std::vector<napi_property_descriptor> getters;
  for (const ClassInfo& info : Module::instance().classes()) {
    getters.push_back(
        {.utf8name = info.name,
         .getter = guarded<getClass>,
         .attributes = static_cast<napi_property_attributes>(napi_enumerable | napi_configurable),
         .data = asData(&info)});
  }

  napi_value classes = nullptr;
  napi_create_object(env, &classes);
  napi_define_properties(env, classes, getters.size(), getters.data());
  return classes;
}

napi_value initModule(napi_env env, napi_value exports) {
  Environment::attach(env);
  const napi_property_descriptor members[] = {
      {.utf8name = "classes", .value = makeClassList(env)},
      {.utf8name = "declarations", .method = guarded<getDeclarations>},
      {.utf8name = "abandonTaskRuns", .method = guarded<abandonTaskRuns>},
  };
  napi_define_properties(env, exports, std::size(members), members);
  return exports;
}

}  // namespace
}  // namespace quorvan::js

extern "C" {

[[gnu::visibility("default")]] napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return quorvan::js::initModule(env, exports);
}

// The stable version, for which Node calls every finalizer once the event loop turns after the collection,
// where a finalizer may call the engine: inside the collection, a call into the module while an error is on
// its way out of a native function ends the process. A long synchronous loop still frees what it drops (see
// `hold` in wrapper.cpp).
[[gnu::visibility("default")]] int32_t node_api_module_get_api_version_v1() {
  return NAPI_VERSION;
}

// The linker sends the registration of static destructors here. None is ever run, because a worker may
// still be using a table or a cache while the process exits.
int __wrap___cxa_atexit(void (*)(void*), void*, void*) {
  return 0;
}
}
