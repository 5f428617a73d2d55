#include "js/frame/environment.h"

#include "js/frame/calls.h"
#include "js/frame/module.h"
#include "js/frame/progress_bridge.h"
#include "js/frame/task_runs.h"
#include "js/frame/wrapper.h"

namespace quorvan::js {
namespace {

napi_property_descriptor accessor(const char* name, napi_callback get, napi_callback set, const void* data) {
  constexpr auto attributes = static_cast<napi_property_attributes>(napi_enumerable | napi_configurable);
  return {.utf8name = name, .getter = get, .setter = set, .attributes = attributes, .data = asData(data)};
}

napi_property_descriptor function(const char* name, napi_callback call, const Method& method) {
  return {.utf8name = name, .method = call, .attributes = napi_default_jsproperty, .data = asData(&method)};
}

napi_callback entryOf(const Method& method) {
  switch (method.special) {
    case Method::Special::None: {
      const napi_callback shortPath = shortPathOf(method);
      return shortPath ? shortPath : methodEntryOf(method);
    }
    case Method::Special::Run: return guarded<runTask>;
    default: return guarded<loadFromTask>;
  }
}

napi_value defineClass(napi_env env, const ClassInfo& info) {
  std::vector<napi_property_descriptor> members;
  std::deque<std::string> asyncNames;

  if (info.hasCallbacks) {
    for (const char* const& name : callbackNames) {
      members.push_back(accessor(name, getCallbackProperty, setCallbackProperty, &name));
    }
  }
  for (const Property& property : info.properties) {
    members.push_back(accessor(property.name, guarded<getProperty>, guarded<setProperty>, &property));
  }
  for (const Method& method : info.methods) {
    members.push_back(function(method.name, entryOf(method), method));
    if (!method.hasAsyncTwin) continue;
    const std::string& name = asyncNames.emplace_back(std::string{method.name} + "Async");
    members.push_back(function(name.c_str(), guarded<callAsyncTwin>, method));
  }

  napi_value constructor = nullptr;
  napi_define_class(env, info.name, NAPI_AUTO_LENGTH, guarded<construct>, asData(&info), members.size(),
                    members.data(), &constructor);
  return constructor;
}

}  // namespace

Environment::Environment(napi_env env) : m_env{env}, m_constructors(Module::instance().classes().size()) {
  // Before Node-API 10 a reference can hold only an object, so the symbols sit in an array.
  napi_value keys = nullptr;
  napi_create_array(env, &keys);
  for (uint32_t i = 0; i < std::size(callbackNames); ++i) {
    napi_value key = nullptr;
    napi_create_symbol(env, nullptr, &key);
    napi_set_element(env, keys, i, key);
  }
  napi_create_reference(env, keys, 1, &m_callbackKeys);
}

Environment::~Environment() {
  releaseAllObjects(m_env);
  closeTaskReturns(m_taskReturns);
  napi_delete_reference(m_env, m_callbackKeys);
  for (napi_ref constructor : m_constructors) {
    if (constructor) napi_delete_reference(m_env, constructor);
  }
}

void Environment::attach(napi_env env) {
  const auto release = [](napi_env, void* data, void*) { delete static_cast<Environment*>(data); };
  napi_set_instance_data(env, new Environment{env}, release, nullptr);
}

Environment& Environment::of(napi_env env) {
  void* data = nullptr;
  napi_get_instance_data(env, &data);
  return *static_cast<Environment*>(data);
}

napi_value Environment::constructorOf(const ClassInfo& info) {
  napi_ref& kept = m_constructors[info.index];
  napi_value constructor = nullptr;
  if (kept) {
    napi_get_reference_value(m_env, kept, &constructor);
  } else if ((constructor = defineClass(m_env, info))) {
    napi_create_reference(m_env, constructor, 1, &kept);
  }
  return constructor;
}

napi_value Environment::wrap(Ref<ClsBase> object) {
  const ClsBase& held = *object;
  const ClassInfo* const info = Module::instance().findClass(typeid(held));
  if (!info) throw std::logic_error{"The result has no JavaScript class."};

  napi_value constructor = constructorOf(*info);
  napi_value wrapped = nullptr;
  m_handedOver = std::move(object);
  napi_new_instance(m_env, constructor, 0, nullptr, &wrapped);
  m_handedOver.reset();
  return wrapped;
}

napi_value Environment::callbackKey(size_t callback) {
  napi_value keys = nullptr;
  napi_value key = nullptr;
  napi_get_reference_value(m_env, m_callbackKeys, &keys);
  napi_get_element(m_env, keys, static_cast<uint32_t>(callback), &key);
  return key;
}

}  // namespace quorvan::js
