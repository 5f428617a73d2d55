#include "js/frame/calls.h"

#include <algorithm>
#include <memory>

#include "core/utf8.h"

#include "js/frame/arguments.h"
#include "js/frame/conversions.h"
#include "js/frame/environment.h"
#include "js/frame/progress_bridge.h"
#include "js/frame/wrapper.h"
#include "runtime/method_frame.h"
#include "runtime/tasks/cls_task.h"

namespace quorvan::js {
namespace {

// Forgets the settings that were set again since, to a value that can be sent.
const char* stillUnsendable(Wrapper& wrapper) {
  std::erase_if(wrapper.unsendable, [&](const Property* property) {
    const Outcome value = property->getter(*wrapper.object, nullptr, nullptr);
    const auto* const text = std::get_if<XString>(&value.value);
    return !text || text->view().find_first_of(lineBreaksAndNul) == std::string_view::npos;
  });
  return wrapper.unsendable.empty() ? nullptr : wrapper.unsendable.front()->name;
}

// The steps with which every method starts. It holds its own reference to the target, because the script
// can re-point the wrapper from a callback or from an argument's `toString`.
struct MethodCall : CallInfo<maxParameters> {
  MethodCall(napi_env callersEnv, napi_callback_info info)
      : CallInfo{callersEnv, info},
        method{data<Method>()},
        signature{*method.function.signature},
        wrapper{Wrapper::ofReceiver(env, self)},
        converted{env, signature} {}

  [[nodiscard]] bool begin() {
    if (!wrapper) return false;
    target = wrapper->object;
    target->put_LastMethodSuccess(false);
    return (signature.isConst || checkNotBorrowed(env, *wrapper)) &&
           converted.convert(arguments, count, method.exactStrings | method.keptStrings);
  }

  // For a call that may talk to a server: the name of a setting of its target or of an object argument
  // that holds CR, LF or NUL; null when there is none.
  const char* unsendableSetting() const {
    if (!signature.reportsProgress) return nullptr;
    if (const char* const name = stillUnsendable(*wrapper)) return name;
    for (Wrapper* const object : converted.objects()) {
      if (const char* const name = stillUnsendable(*object)) return name;
    }
    return nullptr;
  }

  const Method& method;
  const Signature& signature;
  Wrapper* const wrapper;
  Arguments converted;
  Ref<ClsBase> target;
};

// A Buffer in which a method can build its result of bytes, so that it becomes the result without a copy.
// Small results are copied: that costs less than a Buffer made in advance.
class LentResult final : public ResultMemory {
public:
  LentResult(napi_env env, const ClsBase& target) : m_env{env}, m_target{&target} {}
  LentResult(const LentResult&) = delete;
  LentResult& operator=(const LentResult&) = delete;

  // What the method wrote here and did not return may be a secret.
  ~LentResult() {
    if (m_memory && !m_given) secureWipe(m_memory, m_size);
  }

  uint8_t* lend(const void* object, size_t size) override {
    constexpr size_t smallestLent = 64 * 1024;
    if (object != m_target || m_memory || size < smallestLent) return nullptr;

    void* memory = nullptr;
    if (napi_create_buffer(m_env, size, &memory, &m_buffer) != napi_ok) {
      napi_value error = nullptr;
      napi_get_and_clear_last_exception(m_env, &error);
      return nullptr;
    }
    m_memory = static_cast<uint8_t*>(memory);
    m_size = size;
    return m_memory;
  }

  // The Buffer that holds `value`, or null if the method did not build it here.
  napi_value take(const Value& value) {
    const auto* const bytes = std::get_if<DataBuffer>(&value);
    if (!m_memory || !bytes || bytes->data() != m_memory || bytes->size() > m_size) return nullptr;

    napi_value result = bytes->size() == m_size ? m_buffer : leading(bytes->size());
    if (!result) return nullptr;
    secureWipe(m_memory + bytes->size(), m_size - bytes->size());
    m_given = true;
    return result;
  }

private:
  // A Buffer of the first `size` bytes, which shares their memory.
  napi_value leading(size_t size) const {
    napi_value subarray = nullptr;
    napi_value bounds[2] = {};
    napi_value result = nullptr;
    bool isBuffer = false;
    void* data = nullptr;
    size_t length = 0;
    if (napi_get_named_property(m_env, m_buffer, "subarray", &subarray) == napi_ok &&
        napi_create_uint32(m_env, 0, &bounds[0]) == napi_ok &&
        napi_create_double(m_env, static_cast<double>(size), &bounds[1]) == napi_ok &&
        napi_call_function(m_env, m_buffer, subarray, 2, bounds, &result) == napi_ok &&
        napi_is_buffer(m_env, result, &isBuffer) == napi_ok && isBuffer &&
        napi_get_buffer_info(m_env, result, &data, &length) == napi_ok && data == m_memory && length == size)
      return result;

    napi_value error = nullptr;
    napi_get_and_clear_last_exception(m_env, &error);
    return nullptr;
  }

  napi_env m_env;
  const void* m_target;
  napi_value m_buffer = nullptr;
  uint8_t* m_memory = nullptr;
  size_t m_size = 0;
  bool m_given = false;
};

Outcome failed(const Method& method) {
  switch (method.function.signature->result.kind) {
    case Type::Bool: return {false, false};
    case Type::Int: return {int32_t{-1}, false};
    case Type::Unsigned: return {uint32_t{0}, false};
    case Type::Int64: return {int64_t{-1}, false};
    case Type::Double: return {0.0, false};
    default: return {{}, false};
  }
}

// The name of the first string taken whole that holds a NUL; null when there is none.
const char* stringWithNul(const Method& method, std::span<const Value> arguments) {
  for (size_t i = 0; method.exactStrings >> i != 0 && i < arguments.size(); ++i) {
    const auto* const text = std::get_if<XString>(&arguments[i]);
    if ((method.exactStrings >> i & 1) && text && text->view().find('\0') != std::string_view::npos)
      return method.parameterNames[i];
  }
  return nullptr;
}

// Cut at the NUL, the string would name another target on the server, or another algorithm. Out of the way
// of every other call.
[[gnu::noinline, gnu::cold]] Outcome refuseNul(const Method& method, ClsBase& target, const char* name) {
  MethodFrame call{target, method.name};
  target.refusedUnsendable(false);
  (void)call.fail(std::string{"The argument "} + name +
                  " holds a NUL character, which would cut it short; nothing was done.");
  return failed(method);
}

// The value is not logged: it may be a secret.
[[gnu::noinline, gnu::cold]] Outcome refuseSetting(const Method& method, ClsBase& target, const char* name) {
  MethodFrame call{target, method.name};
  target.refusedUnsendable(true);
  (void)call.fail(std::string{"The setting "} + name + " holds CR, LF or NUL; nothing was sent.");
  return failed(method);
}

// Running out of memory, or any other exception of the standard library, is a failure like any other.
Outcome invoke(const Method& method, ClsBase& target, std::span<Value> arguments, ProgressEvent* events) {
  if (method.exactStrings != 0) [[unlikely]] {
    if (const char* const name = stringWithNul(method, arguments)) return refuseNul(method, target, name);
  }

  try {
    Outcome outcome = method.function(target, arguments.data(), events);
    if (method.success == Method::Success::Always) outcome.success = true;
    return outcome;
  } catch (const std::bad_alloc&) {
    target.getLog().logError("Memory allocation failed.");
  } catch (const std::exception& error) {
    target.getLog().logError(error.what());
  }
  return failed(method);
}

TaskResultType taskResultType(Type::Kind kind) {
  switch (kind) {
    case Type::Bool: return TaskResultType::Bool;
    case Type::Int: return TaskResultType::Int;
    case Type::Unsigned: return TaskResultType::Unsigned;
    case Type::Int64: return TaskResultType::Int64;
    case Type::String: return TaskResultType::String;
    case Type::Bytes: return TaskResultType::Bytes;
    case Type::Object: return TaskResultType::Object;
    default: return TaskResultType::Void;
  }
}

TaskResult dispatch(const Method& method, ClsBase& target, std::span<Value> arguments, ProgressEvent& events,
                    const char* unsendable) {
  LockSet locks;
  lockObjects(locks, target, arguments);
  Outcome outcome =
      unsendable ? refuseSetting(method, target, unsendable) : invoke(method, target, arguments, &events);

  TaskResult result{taskResultType(method.function.signature->result.kind), std::move(outcome.value)};
  if (result.type == TaskResultType::Bytes && !outcome.success) result.value = DataBuffer{};
  if (method.success == Method::Success::FromResult || !outcome.success) result.status = outcome.success;
  result.errorText = target.get_LastErrorText();
  return result;
}

}  // namespace

napi_value callMethod(napi_env env, napi_callback_info info) {
  MethodCall call{env, info};
  if (!call.begin()) return nullptr;

  std::optional<JsProgressEvent> bridge;
  if (call.signature.reportsProgress && call.wrapper->hasCallbacks) {
    bridge.emplace(env, call.self);
    call.converted.copyBuffers();
    call.converted.borrowObjects();
  }

  const Type::Kind kind = call.signature.result.kind;
  std::optional<LentResult> lent;
  if (kind == Type::Bytes) lent.emplace(env, *call.target);
  Outcome outcome = [&] {
    LockSet locks;
    if (call.converted.hasObjects()) lockObjects(locks, *call.target, call.converted.values());
    std::optional<ResultMemory::Scope> lending;
    if (lent) lending.emplace(&*lent);
    if (const char* const unsendable = call.unsendableSetting()) [[unlikely]]
      return refuseSetting(call.method, *call.target, unsendable);
    return invoke(call.method, *call.target, call.converted.values(), bridge ? &*bridge : nullptr);
  }();
  if (bridge && bridge->threw()) {
    call.target->put_LastMethodSuccess(false);
    return nullptr;
  }

  if (!call.signature.isConst) call.wrapper->reportMemoryUsage(env);
  call.converted.reportMemoryUsage();

  napi_value result = lent ? lent->take(outcome.value) : nullptr;
  if (!result) result = toJs(env, std::move(outcome.value), kind);
  call.target->put_LastMethodSuccess(outcome.success && result);
  if (result) return result;

  call.target->getLog().logError("The result is too large for JavaScript.");
  return toJs(env, Value{}, kind);
}

bool takesShortPath(const Method& method) {
  const Signature& signature = *method.function.signature;
  const auto plain = [](const Type& type) {
    return type.kind == Type::Bool || type.kind == Type::Int || type.kind == Type::Unsigned ||
           type.kind == Type::Int64 || type.kind == Type::Double;
  };
  return method.special == Method::Special::None && !signature.reportsProgress &&
         signature.result.kind != Type::Bytes && signature.result.kind != Type::Object &&
         std::ranges::all_of(signature.parameters, plain);
}

namespace {

// A number or a boolean that is one already: nothing of the script runs.
bool readPlain(napi_env env, napi_value from, Type::Kind kind, Value& to) {
  switch (kind) {
    case Type::Bool: return napi_get_value_bool(env, from, &to.emplace<bool>()) == napi_ok;
    case Type::Int: return napi_get_value_int32(env, from, &to.emplace<int32_t>()) == napi_ok;
    case Type::Unsigned: return napi_get_value_uint32(env, from, &to.emplace<uint32_t>()) == napi_ok;
    case Type::Int64: return napi_get_value_int64(env, from, &to.emplace<int64_t>()) == napi_ok;
    default: return napi_get_value_double(env, from, &to.emplace<double>()) == napi_ok;
  }
}

// The arguments of a short call, of which only as many are made as it has.
struct PlainArguments {
  explicit PlainArguments(size_t count) : size{count} {
    std::uninitialized_default_construct_n(values, size);
  }
  ~PlainArguments() { std::destroy_n(values, size); }
  PlainArguments(const PlainArguments&) = delete;
  PlainArguments& operator=(const PlainArguments&) = delete;

  size_t size;
  union {
    Value values[maxParameters];
  };
};

// A view of the target's text becomes a string while the target is locked. `made` is that string, or null
// when the method gave no text or the engine refused it; `gave` tells them apart. The text is given as it
// stands: it lost its byte-order mark, if it had one, on the way in. Returns the success.
bool viewAsString(napi_env env, const Method& method, ClsBase& target, Value* arguments, bool& gave,
                  napi_value& made) {
  const CritSecExitor lock{target};
  std::optional<std::string_view> text;
  try {
    text = method.function.signature->view(method.function, target, arguments);
  } catch (const std::bad_alloc&) {
    target.getLog().logError("Memory allocation failed.");
    return false;
  } catch (const std::exception& error) {
    target.getLog().logError(error.what());
    return false;
  }
  if (!text) return method.success == Method::Success::Always;

  gave = true;
  made = toJs(env, *text);
  return true;
}

}  // namespace

// The steps of callMethod, without what only objects, strings, Buffers and events need. The receiver is
// this call's `this`, which keeps its wrapper, and nothing of the script runs while the method does.
napi_value callShortMethod(napi_env env, napi_callback_info info) {
  const CallInfo<maxParameters> call{env, info};
  const auto& method = call.data<Method>();
  const Signature& signature = *method.function.signature;
  Wrapper* const wrapper = Wrapper::ofReceiver(env, call.self);
  if (!wrapper || call.count != signature.parameters.size() ||
      (!signature.isConst && wrapper->borrowers != 0))
    return callMethod(env, info);

  PlainArguments arguments{signature.parameters.size()};
  for (size_t i = 0; i < arguments.size; ++i) {
    if (!readPlain(env, call.arguments[i], signature.parameters[i].kind, arguments.values[i]))
      return callMethod(env, info);
  }

  ClsBase& target = *wrapper->object;
  target.put_LastMethodSuccess(false);
  const Type::Kind kind = signature.result.kind;
  napi_value result = nullptr;
  bool success = false;
  if (signature.view) {
    bool gave = false;
    success = viewAsString(env, method, target, arguments.values, gave, result);
    if (!gave) result = toJs(env, Value{}, kind);
  } else {
    Outcome outcome = invoke(method, target, {arguments.values, arguments.size}, nullptr);
    success = outcome.success;
    result = toJs(env, std::move(outcome.value), kind);
  }
  if (!signature.isConst) wrapper->reportMemoryUsage(env);

  target.put_LastMethodSuccess(success && result);
  if (result) return result;

  target.getLog().logError("The result is too large for JavaScript.");
  return toJs(env, Value{}, kind);
}

napi_value callAsyncTwin(napi_env env, napi_callback_info info) {
  MethodCall call{env, info};
  if (!call.begin()) return nullptr;

  // Copying a Value copies the bytes of a lent Buffer.
  const std::span<Value> lent = call.converted.values();
  auto dispatcher = [&method = call.method, arguments = std::vector<Value>{lent.begin(), lent.end()},
                     unsendable = call.unsendableSetting()](ClsBase& target, ProgressEvent& events) mutable {
    return dispatch(method, target, arguments, events, unsendable);
  };

  const auto task = makeRef<ClsTask>();
  task->setCallerAndFunction(call.target, std::move(dispatcher));
  call.target->logMethodResult(call.method.name, true);
  return Environment::of(env).wrap(task);
}

napi_value loadFromTask(napi_env env, napi_callback_info info) {
  MethodCall call{env, info};
  if (!call.begin()) return nullptr;

  auto& task = static_cast<ClsTask&>(*std::get<Ref<ClsBase>>(call.converted.values()[0]));
  const bool wantsCaller = call.method.special == Method::Special::LoadTaskCaller;
  const Ref<ClsBase> found = wantsCaller ? task.GetCallerObject() : task.GetResultObject();
  if (const ClsBase* const object = found.get(); object && typeid(*object) == *call.wrapper->info.type) {
    call.wrapper->object = found;
    call.wrapper->unsendable.clear();
    call.wrapper->reportMemoryUsage(env);
  }
  return nullptr;
}

napi_value getProperty(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info, 0};
  const auto& property = call.data<Property>();
  const Wrapper* const wrapper = Wrapper::ofThis(env, call.self, *property.owner->type);
  if (!wrapper) return nullptr;

  Outcome outcome = property.getter(*wrapper->object, nullptr, nullptr);
  return toJs(env, std::move(outcome.value), property.getter.signature->result.kind);
}

// A property that takes its string whole gives it back whole, so that a copy of it is refused as it is.
napi_value getExactProperty(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info, 0};
  const auto& property = call.data<Property>();
  const Wrapper* const wrapper = Wrapper::ofThis(env, call.self, *property.owner->type);
  if (!wrapper) return nullptr;

  const Outcome outcome = property.getter(*wrapper->object, nullptr, nullptr);
  if (const auto* const text = std::get_if<XString>(&outcome.value)) return toJsWhole(env, text->view());
  return toJs(env, outcome.value, property.getter.signature->result.kind);
}

namespace {

// In a class that talks to a server, whether the value may go into a protocol line is known only to the calls
// that send it: they are refused while it holds a CR, LF or NUL, which a setter cannot refuse.
void noteIfUnsendable(Wrapper& wrapper, const Property& property, const Value& value) {
  const auto* const text = std::get_if<XString>(&value);
  if (!text || text->view().find_first_of(lineBreaksAndNul) == std::string_view::npos) return;
  if (std::ranges::find(wrapper.unsendable, &property) == wrapper.unsendable.end())
    wrapper.unsendable.push_back(&property);
}

}  // namespace

// A read-only property has a setter too, which does nothing: without one, strict code would throw.
napi_value setProperty(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info};
  const auto& property = call.data<Property>();
  Wrapper* const wrapper = Wrapper::ofThis(env, call.self, *property.owner->type);
  if (!wrapper || !property.setter || !checkNotBorrowed(env, *wrapper)) return nullptr;

  Arguments value{env, *property.setter.signature};
  if (!value.convert(call.arguments, 1, property.exact ? 1 : 0)) return nullptr;

  if (property.exact && !property.kept && property.owner->talksToServer)
    noteIfUnsendable(*wrapper, property, value.values()[0]);
  property.setter(*wrapper->object, value.values().data(), nullptr);
  wrapper->reportMemoryUsage(env);
  return nullptr;
}

}  // namespace quorvan::js
