#include "js/frame/calls.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>

#include "core/ascii.h"
#include "core/numbers.h"
#include "core/utf8.h"

#include "js/frame/arguments.h"
#include "js/frame/conversions.h"
#include "js/frame/environment.h"
#include "js/frame/progress_bridge.h"
#include "js/frame/task_runs.h"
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
// The engine hands over no more arguments than `arity`, and tells how many the script passed.
template <size_t arity = maxParameters>
struct MethodCall : CallInfo<arity> {
  using CallInfo<arity>::env;
  using CallInfo<arity>::self;
  using CallInfo<arity>::arguments;
  using CallInfo<arity>::count;

  MethodCall(napi_env callersEnv, napi_callback_info info)
      : CallInfo<arity>{callersEnv, info},
        method{this->template data<Method>()},
        signature{*method.function.signature},
        wrapper{Wrapper::ofReceiver(env, self)},
        converted{env, signature} {}

  [[nodiscard]] bool begin() {
    if (!wrapper) return false;
    target = wrapper->object;
    target->put_LastMethodSuccess(false);
    if (!signature.isConst && !checkNotBorrowed(env, *wrapper)) return false;
    if (converted.convert(arguments, count, method.name, method.parameterNames.data())) return true;
    if (method.failureReleases || !signature.isConst) [[unlikely]]
      refused();
    return false;
  }

  // An argument that the conversion refused (an object of another class, a value of another type) is a
  // refusal of the call like a NUL: the call starts and ends there, and a load whose own failure releases
  // what it held releases it here too; neither when a call of the object, whose callback this is, is using
  // what it holds.
  // Nor when a task that holds the target waits for this thread: its lock would never come.
  [[gnu::noinline, gnu::cold]] void refused() {
    if (target->isCallingBackHere() || _clsTaskBase::waitsForThisThread(*target)) return;
    LockSet locks;
    if (!target->managesOwnLock()) locks.add(*target);
    locks.enterAll();
    if (!signature.isConst) target->callStarts();
    if (method.failureReleases) method.failureReleases(*target, nullptr, nullptr);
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

// Where a NUL is, as JavaScript counts the characters of the string.
size_t nulPosition(std::string_view text) {
  return countUtf16Units(text.substr(0, text.find('\0')));
}

// A refusal before the call starts is a failure of that call. Where the call's own failure changes the
// object (a load that releases what it held), the refusal does the same, unless it comes from a callback of
// a call of the object, in any class, which is using what the object holds. A member that returns nothing
// has no failure to return, and nobody reads LastMethodSuccess after it: the reason is thrown past it
// instead, so that calls that are not refused pay nothing for it.
Outcome refuse(const Method& method, ClsBase& target, MethodFrame& call, std::string reason,
               CallRefusal::Kind kind, bool releases) {
  if (!target.isCallingBackHere()) {
    target.callStarts();
    if (releases && method.failureReleases) method.failureReleases(target, nullptr, nullptr);
  }
  (void)call.fail(reason);
  if (method.function.signature->result.kind == Type::Void) throw CallRefusal{std::move(reason), kind};
  return failed(method);
}

// The member's work cannot hold a NUL: the string is a name, a path, a document or a protocol line, which
// cut at the NUL would name another target, or another algorithm. Out of the way of every other call.
[[gnu::noinline, gnu::cold]] Outcome refuseNul(const Method& method, ClsBase& target, const char* name,
                                               const Value& value) {
  MethodFrame call{target, method.name};
  target.refusedUnsendable(false);
  const auto* const text = std::get_if<XString>(&value);
  return refuse(method, target, call,
                std::string{"The argument "} + name + " holds a NUL character at position " +
                    std::to_string(text ? nulPosition(*text) : 0) +
                    ", which it cannot hold; nothing was done.",
                CallRefusal::Kind::Argument, true);
}

// The first string of `strings` that is not a whole decimal number in 64 bits, with blanks around it at most,
// or -1; those of `mayBeEmpty` may also be blank. The method would otherwise read whatever digits lead the
// text, or none, as the number.
int notDecimalAmong(uint32_t strings, uint32_t mayBeEmpty, std::span<const Value> arguments) {
  for (uint32_t rest = strings; rest != 0; rest &= rest - 1) {
    const int index = std::countr_zero(rest);
    const auto* const text = std::get_if<XString>(&arguments[index]);
    if (!text) continue;
    const std::string_view number = trimmed(text->view());
    if (number.empty() && ((mayBeEmpty >> index) & 1)) continue;
    if (!parseNumber<int64_t>(number)) return index;
  }
  return -1;
}

// The text is shown: it is a number the caller meant, never a secret.
[[gnu::noinline, gnu::cold]] Outcome refuseNotDecimal(const Method& method, ClsBase& target, const char* name,
                                                      const Value& value) {
  MethodFrame call{target, method.name};
  const auto* const text = std::get_if<XString>(&value);
  call.log().logData(name, text ? text->view() : std::string_view{});
  return refuse(method, target, call,
                std::string{"The argument "} + name +
                    " is not a whole decimal number that 64 bits can hold; nothing was done.",
                CallRefusal::Kind::Argument, true);
}

// The value is not logged: it may be a secret.
[[gnu::noinline, gnu::cold]] Outcome refuseSetting(const Method& method, ClsBase& target, const char* name) {
  MethodFrame call{target, method.name};
  target.refusedUnsendable(true);
  return refuse(method, target, call,
                std::string{"The setting "} + name + " holds CR, LF or NUL; nothing was sent.",
                CallRefusal::Kind::Call, true);
}

constexpr const char* madeFromCallback =
    "This call was made from a callback of a call of the same object, whose command is still in flight on "
    "the connection; nothing was sent. Make it once that call has returned.";

// Whether a callback of a call of the target, whose command is still in flight on the connection, makes this
// call of a member that is not declared safe for it: what it sent would be answered after that command, which
// waits for the callback to return, and what it closed, replaced or changed is in use by that command.
bool refusedHere(bool refusedInCallbacks, const ClsBase& target) {
  return refusedInCallbacks && target.isCallingBackHere();
}

// What the object holds is in use by the call in flight, so nothing of it is released.
[[gnu::noinline, gnu::cold]] Outcome refuseFromCallback(const Method& method, ClsBase& target) {
  MethodFrame call{target, method.name};
  return refuse(method, target, call, madeFromCallback, CallRefusal::Kind::Call, false);
}

// What `LastMethodSuccess` says after a call: the result, unless the declaration says it is always a
// success; and never a success when the method's frame ended "Failed.".
bool succeeded(const Method& method, const ClsBase& target, bool result) {
  return (result || method.success == Method::Success::Always) && !MethodFrame::failedIn(target);
}

// The method's own outcome. Its one return lets the result be built where the caller wants it, with no
// move of the value on every call.
Outcome outcomeOf(const Method& method, ClsBase& target, std::span<Value> arguments, ProgressEvent* events) {
  MethodFrame::forgetFailure();
  Outcome outcome = method.function(target, arguments.data(), events);
  outcome.success = succeeded(method, target, outcome.success);
  return outcome;
}

// Running out of memory, or any other exception of the standard library, is a failure like any other.
// `withNul` has a bit for each string argument that holds a NUL, which the conversion found.
Outcome invoke(const Method& method, ClsBase& target, std::span<Value> arguments, ProgressEvent* events,
               uint32_t withNul) {
  if (const uint32_t refused = method.exactStrings & withNul) [[unlikely]] {
    const int index = std::countr_zero(refused);
    return refuseNul(method, target, method.parameterNames[index], arguments[index]);
  }
  if (method.decimalStrings != 0) [[unlikely]] {
    if (const int index = notDecimalAmong(method.decimalStrings, method.emptyDecimals, arguments); index >= 0)
      return refuseNotDecimal(method, target, method.parameterNames[index], arguments[index]);
  }
  if (refusedHere(method.refusedInCallbacks, target)) [[unlikely]]
    return refuseFromCallback(method, target);

  try {
    return outcomeOf(method, target, arguments, events);
  } catch (const std::bad_alloc&) {
    target.getLog().logError("Memory allocation failed.");
  } catch (const std::exception& error) {
    target.getLog().logError(error.what());
  }
  return failed(method);
}

// Whether the call is followed by a count of the target's memory, under the lock that the call holds.
bool countsMemoryUnderLock(const Wrapper& wrapper, const Signature& signature) {
  return wrapper.info.countsMemory && !signature.isConst && !wrapper.object->managesOwnLock();
}

// The target's lock, if no other thread holds it, for a call that counts the target's memory afterwards:
// the method's own lock and the count's are then entered again at no cost. A target that another thread
// holds is left to the method, which waits for it as it always would.
class LockIfFree {
public:
  explicit LockIfFree(const ClsBase* target)
      : m_target{target && target->tryEnterCriticalSection() ? target : nullptr} {}
  ~LockIfFree() {
    if (m_target) m_target->leaveCriticalSection();
  }

  LockIfFree(const LockIfFree&) = delete;
  LockIfFree& operator=(const LockIfFree&) = delete;

  bool held() const { return m_target != nullptr; }

private:
  const ClsBase* m_target;
};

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
                    const char* unsendable, uint32_t withNul) {
  LockSet locks;
  lockObjects(locks, target, arguments);
  Outcome outcome = [&] {
    try {
      return unsendable ? refuseSetting(method, target, unsendable)
                        : invoke(method, target, arguments, &events, withNul);
    } catch (const CallRefusal&) {
      // A task fails instead, with the reason in its ResultErrorText.
      return Outcome{{}, false};
    }
  }();

  TaskResult result{taskResultType(method.function.signature->result.kind), std::move(outcome.value)};
  if (result.type == TaskResultType::Bytes && !outcome.success) result.value = DataBuffer{};
  if (method.success == Method::Success::FromResult || !outcome.success) result.status = outcome.success;
  result.errorText = target.get_LastErrorText();
  return result;
}

template <size_t arity>
napi_value callMethodOf(napi_env env, napi_callback_info info) {
  MethodCall<arity> call{env, info};
  if (!call.begin() || refusedAsDeadlock(env, *call.target)) return nullptr;
  for (Wrapper* const object : call.converted.objects())
    if (refusedAsDeadlock(env, *object->object)) return nullptr;

  std::optional<JsProgressEvent> bridge;
  if (call.signature.reportsProgress && call.wrapper->hasCallbacks) {
    bridge.emplace(env, call.self, call.target.get());
    call.converted.copyBuffers();
    call.converted.borrowObjects();
  }

  const Type::Kind kind = call.signature.result.kind;
  std::optional<LentResult> lent;
  if (kind == Type::Bytes) lent.emplace(env, *call.target);
  const bool countsMemory = countsMemoryUnderLock(*call.wrapper, call.signature);
  std::optional<size_t> usage;
  Outcome outcome = [&] {
    LockSet locks;
    const bool hasObjects = call.converted.hasObjects();
    if (hasObjects) lockObjects(locks, *call.target, call.converted.values());
    const LockIfFree lock{countsMemory && !hasObjects ? call.target.get() : nullptr};
    std::optional<ResultMemory::Scope> lending;
    if (lent) lending.emplace(&*lent);
    Outcome made = [&] {
      if (const char* const unsendable = call.unsendableSetting()) [[unlikely]]
        return refuseSetting(call.method, *call.target, unsendable);
      return invoke(call.method, *call.target, call.converted.values(), bridge ? &*bridge : nullptr,
                    call.converted.withNul());
    }();
    if (countsMemory && (hasObjects || lock.held())) usage = call.target->getMemoryUsage();
    return made;
  }();
  if (bridge && bridge->threw()) {
    call.target->put_LastMethodSuccess(false);
    return nullptr;
  }

  // A callback may have pointed the wrapper at another object meanwhile.
  if (usage && call.wrapper->object == call.target) {
    call.wrapper->reportMemoryUsage(env, *usage);
  } else if (!call.signature.isConst) {
    call.wrapper->reportMemoryUsage(env);
  }
  call.converted.reportMemoryUsage();

  napi_value result = lent ? lent->take(outcome.value) : nullptr;
  if (!result) result = toJs(env, std::move(outcome.value), kind);
  call.target->put_LastMethodSuccess(outcome.success && result);
  if (result) return result;

  call.target->getLog().logError(whyNotMade(outcome.value));
  return toJs(env, Value{}, kind);
}

}  // namespace

napi_value callMethod(napi_env env, napi_callback_info info) {
  return callMethodOf<maxParameters>(env, info);
}

napi_callback methodEntryOf(const Method& method) {
  switch (method.function.signature->parameters.size()) {
    case 0: return guarded<callMethodOf<0>>;
    case 1: return guarded<callMethodOf<1>>;
    case 2: return guarded<callMethodOf<2>>;
    case 3: return guarded<callMethodOf<3>>;
    default: return guarded<callMethodOf<maxParameters>>;
  }
}

namespace {

bool takesShortPath(const Method& method) {
  const Signature& signature = *method.function.signature;
  const auto asIs = [](const Type& type) {
    return type.kind == Type::Bool || type.kind == Type::Int || type.kind == Type::Unsigned ||
           type.kind == Type::Int64 || type.kind == Type::Double || type.kind == Type::String;
  };
  return method.special == Method::Special::None && signature.result.kind != Type::Bytes &&
         signature.result.kind != Type::Object && std::ranges::all_of(signature.parameters, asIs);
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
// stands: it lost its byte-order mark, if it had one, on the way in. A text that cannot become a string is
// logged while it is still there to tell why. Returns the success.
bool viewAsString(napi_env env, const Method& method, ClsBase& target, Value* arguments, bool& gave,
                  napi_value& made) {
  const CritSecExitor lock{target};
  std::optional<std::string_view> text;
  try {
    MethodFrame::forgetFailure();
    text = method.function.signature->view(method.function, target, arguments);
  } catch (const std::bad_alloc&) {
    target.getLog().logError("Memory allocation failed.");
    return false;
  } catch (const std::exception& error) {
    target.getLog().logError(error.what());
    return false;
  }
  if (text) {
    gave = true;
    made = toJs(env, *text);
    if (!made) target.getLog().logError(whyNotMade(*text));
  }
  return succeeded(method, target, text.has_value());
}

// A text that the target shares becomes a string that holds it, so that it is not copied; `made` and `gave`
// as for a view.
[[gnu::noinline]] bool sharedAsString(napi_env env, const Method& method, ClsBase& target, Value* arguments,
                                      bool& gave, napi_value& made) {
  SharedText text;
  {
    const CritSecExitor lock{target};
    try {
      MethodFrame::forgetFailure();
      text = method.function.signature->shared(method.function, target, arguments);
    } catch (const std::bad_alloc&) {
      target.getLog().logError("Memory allocation failed.");
      return false;
    } catch (const std::exception& error) {
      target.getLog().logError(error.what());
      return false;
    }
  }
  if (text) {
    gave = true;
    made = toJs(env, text);
    if (!made) target.getLog().logError(whyNotMade(text->view()));
  }
  return succeeded(method, target, text != nullptr);
}

// The steps of callMethod, without what only objects, Buffers, events and values to coerce need. The
// receiver is this call's `this`, which keeps its wrapper, and nothing of the script runs while the method
// does: a method that reports progress comes here only while its object has no callbacks to run, nor a
// setting that it would refuse to send. The engine hands over no more arguments than `arity`, and tells
// how many the script passed.
template <size_t arity>
napi_value callShortMethod(napi_env env, napi_callback_info info) {
  const CallInfo<arity> call{env, info};
  const auto& method = call.template data<Method>();
  const Signature& signature = *method.function.signature;
  Wrapper* const wrapper = Wrapper::ofReceiver(env, call.self);
  if (!wrapper || call.count != signature.parameters.size() ||
      (!signature.isConst && wrapper->borrowers != 0) ||
      (signature.reportsProgress && (wrapper->hasCallbacks || !wrapper->unsendable.empty())))
    return callMethod(env, info);

  PlainArguments arguments{signature.parameters.size()};
  uint32_t withNul = 0;
  for (size_t i = 0; i < arguments.size; ++i) {
    bool hadNul = false;
    if (!readAsIs(env, call.arguments[i], signature.parameters[i].kind, arguments.values[i], hadNul))
      return callMethod(env, info);
    if (hadNul) withNul |= 1u << i;
  }

  ClsBase& target = *wrapper->object;
  if (refusedAsDeadlock(env, target)) [[unlikely]]
    return nullptr;
  target.put_LastMethodSuccess(false);
  const Type::Kind kind = signature.result.kind;
  const bool countsMemory = countsMemoryUnderLock(*wrapper, signature);
  std::optional<size_t> usage;
  napi_value result = nullptr;
  bool success = false;
  bool logged = false;
  {
    const LockIfFree lock{countsMemory ? &target : nullptr};
    if ((signature.view || signature.shared) && (method.exactStrings & withNul) == 0 &&
        method.decimalStrings == 0 && !refusedHere(method.refusedInCallbacks, target)) {
      bool gave = false;
      success = signature.view ? viewAsString(env, method, target, arguments.values, gave, result)
                               : sharedAsString(env, method, target, arguments.values, gave, result);
      logged = gave && !result;
      if (!gave) result = toJs(env, Value{}, kind);
    } else {
      Outcome outcome = invoke(method, target, {arguments.values, arguments.size}, nullptr, withNul);
      success = outcome.success;
      result = toJs(env, std::move(outcome.value), kind);
      if (!result) {
        target.getLog().logError(whyNotMade(outcome.value));
        logged = true;
      }
    }
    if (lock.held()) usage = target.getMemoryUsage();
  }
  if (usage) {
    wrapper->reportMemoryUsage(env, *usage);
  } else if (!signature.isConst && wrapper->info.countsMemory) {
    wrapper->reportMemoryUsage(env);
  }

  target.put_LastMethodSuccess(success && result);
  if (result) return result;

  if (!logged) target.getLog().logError(whyNotMade(std::string_view{}));
  return toJs(env, Value{}, kind);
}

}  // namespace

napi_callback shortPathOf(const Method& method) {
  if (!takesShortPath(method)) return nullptr;
  switch (method.function.signature->parameters.size()) {
    case 0: return guarded<callShortMethod<0>>;
    case 1: return guarded<callShortMethod<1>>;
    case 2: return guarded<callShortMethod<2>>;
    case 3: return guarded<callShortMethod<3>>;
    default: return guarded<callShortMethod<maxParameters>>;
  }
}

napi_value callAsyncTwin(napi_env env, napi_callback_info info) {
  MethodCall<> call{env, info};
  if (!call.begin()) return nullptr;

  // Copying a Value copies the bytes of a lent Buffer.
  const std::span<Value> lent = call.converted.values();
  auto dispatcher = [&method = call.method, arguments = std::vector<Value>{lent.begin(), lent.end()},
                     unsendable = call.unsendableSetting(),
                     withNul = call.converted.withNul()](ClsBase& target, ProgressEvent& events) mutable {
    return dispatch(method, target, arguments, events, unsendable, withNul);
  };

  std::vector<Ref<ClsBase>> objects{call.target};
  for (const Value& argument : lent)
    if (const auto* const object = std::get_if<Ref<ClsBase>>(&argument); object && *object)
      objects.push_back(*object);
  const auto task = makeRef<ClsTask>();
  task->setCallerAndFunction(call.target, std::move(dispatcher), std::move(objects));
  call.target->logMethodResult(call.method.name, true);
  return Environment::of(env).wrap(task);
}

napi_value loadFromTask(napi_env env, napi_callback_info info) {
  MethodCall<> call{env, info};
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

namespace {

// An accessor of an object that a running task's call has as an argument, data that the call may rewrite,
// waits for the task as a method call would. One of an object that a queued task holds, or of a task's
// target, does not, so that a listening socket can be asked its port while it accepts; what a task changes
// on its target is read once it ends. One that starts without waiting is counted, so that a call that takes
// the object as an argument waits for it before it starts.
// A queued run that can never get a thread, while this thread is in the accessor, would never let go of the
// object: an accessor that locks it is refused as it would start to wait.
class ArgumentLock {
public:
  ArgumentLock(const Property& property, const ClsBase& object) {
    if (property.neverWaits || !object.heldForRun()) [[likely]]
      return;
    object.beginUnlockedUse();
    if (!object.heldAsArgument()) {
      m_unlocked = &object;
      if (_clsTaskBase::heldByRunThatNeverStarts(object)) object.refuseWaitsHere();
      return;
    }
    object.endUnlockedUse();
    m_locked = &object;
    object.enterCriticalSection();
  }
  ~ArgumentLock() {
    if (m_unlocked) {
      m_unlocked->allowWaitsHere();
      m_unlocked->endUnlockedUse();
    }
    if (m_locked) m_locked->leaveCriticalSection();
  }

  ArgumentLock(const ArgumentLock&) = delete;
  ArgumentLock& operator=(const ArgumentLock&) = delete;

private:
  const ClsBase* m_unlocked = nullptr;
  const ClsBase* m_locked = nullptr;
};

// The accessor's outcome, read under the lock above; none where its wait for the object was refused.
template <typename Accessor>
std::optional<Outcome> accessedUnderLock(const Property& property, ClsBase& object, Accessor&& accessor) {
  try {
    const ArgumentLock lock{property, object};
    return accessor();
  } catch (const QuorvanCritSec::Refused&) {
    return std::nullopt;
  }
}

}  // namespace

napi_value getProperty(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info, 0};
  const auto& property = call.data<Property>();
  const Wrapper* const wrapper = Wrapper::ofThis(env, call.self, *property.owner->type);
  // One that never waits answers even where a wait would never end.
  if (!wrapper || (!property.neverWaits && refusedAsAwaitingThisThread(env, *wrapper->object)))
    return nullptr;

  // A value that cannot become a string reads as null, as a result of a method does, with
  // `LastMethodSuccess` false and the log saying why: a null is never a value read with success. The same
  // holds where the getter itself has no value to give (a name or a body that is not text).
  const Type::Kind kind = property.getter.signature->result.kind;
  std::optional<Outcome> accessed = accessedUnderLock(
      property, *wrapper->object, [&] { return property.getter(*wrapper->object, nullptr, nullptr); });
  if (!accessed) [[unlikely]] {
    throwDeadlockRefusal(env, *wrapper->object);
    return nullptr;
  }
  Outcome& outcome = *accessed;
  if (std::holds_alternative<std::monostate>(outcome.value)) [[unlikely]] {
    wrapper->object->put_LastMethodSuccess(false);
    wrapper->object->getLog().logError(std::string{"The property "} + property.name +
                                       " has no value to give, and reads as null.");
    return toJs(env, Value{}, kind);
  }
  if (napi_value made = toJs(env, std::move(outcome.value), kind)) return made;
  wrapper->object->put_LastMethodSuccess(false);
  wrapper->object->getLog().logError(std::string{whyNotMade(outcome.value)} + " (" + property.name + ")");
  return toJs(env, Value{}, kind);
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

// The setting cannot hold a NUL, which would cut it short: it keeps its value.
[[gnu::noinline, gnu::cold]] napi_value refuseNulSetting(napi_env env, const Property& property,
                                                         const Value& value) {
  const std::string message =
      std::string{"The property "} + property.name + " holds a NUL character at position " +
      std::to_string(nulPosition(std::get<XString>(value))) + ", which it cannot hold; it keeps its value.";
  napi_throw_type_error(env, nullptr, message.c_str());
  return nullptr;
}

// The setter refused the value, and said why: the property keeps its value.
[[gnu::noinline, gnu::cold]] napi_value refuseSetting(napi_env env, const Property& property,
                                                      const Value& reason) {
  const std::string message = std::string{"The property "} + property.name +
                              " refuses the value: " + std::string{std::get<XString>(reason).view()} +
                              " It keeps its value.";
  napi_throw_range_error(env, nullptr, message.c_str());
  return nullptr;
}

}  // namespace

// A read-only property has a setter too, which does nothing: without one, strict code would throw.
napi_value setProperty(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info};
  const auto& property = call.data<Property>();
  Wrapper* const wrapper = Wrapper::ofThis(env, call.self, *property.owner->type);
  if (!wrapper || !property.setter || !checkNotBorrowed(env, *wrapper) ||
      (!property.neverWaits && refusedAsAwaitingThisThread(env, *wrapper->object)))
    return nullptr;
  if (refusedHere(property.refusedInCallbacks, *wrapper->object)) [[unlikely]] {
    napi_throw_error(env, nullptr, madeFromCallback);
    return nullptr;
  }

  Arguments value{env, *property.setter.signature};
  if (!value.convert(call.arguments, 1, nullptr, &property.name)) return nullptr;
  if (property.refusesNul && value.withNul()) [[unlikely]]
    return refuseNulSetting(env, property, value.values()[0]);

  if (property.exact && !property.kept && property.owner->talksToServer)
    noteIfUnsendable(*wrapper, property, value.values()[0]);
  const std::optional<Outcome> accessed = accessedUnderLock(property, *wrapper->object, [&] {
    return property.setter(*wrapper->object, value.values().data(), nullptr);
  });
  if (!accessed) [[unlikely]] {
    throwDeadlockRefusal(env, *wrapper->object);
    return nullptr;
  }
  const Outcome& outcome = *accessed;
  if (!outcome.success) [[unlikely]]
    return refuseSetting(env, property, outcome.value);
  wrapper->reportMemoryUsage(env);
  return nullptr;
}

}  // namespace quorvan::js
