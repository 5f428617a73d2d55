#include "js/frame/wrapper.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "js/frame/environment.h"

namespace quorvan::js {
namespace {

// napi_unwrap accepts the objects of any add-on. The address keeps two loaded copies of ours apart.
const napi_type_tag wrapperTag{0x5155'4F52'5641'4E21, reinterpret_cast<uintptr_t>(&wrapperTag)};

// Each object is freed by its finalizer, which the engine calls once the event loop turns after the
// collection. A long synchronous loop never lets it turn, so the collection is also watched through the
// object's reference, which it empties: what collected objects held is freed when objects are made, after as
// many as were alive at the last look, once the objects have reported enough memory, or after a collection.
// Whichever comes first frees the object: deleting the reference cancels the finalizer, and the finalizer
// deletes the reference.
struct Held {
  napi_ref object;
  Wrapper* wrapper;
};

thread_local struct {
  std::vector<Held> objects;     // each wrapper knows its place
  napi_ref sinceLook = nullptr;  // an object that nothing holds, emptied by the first collection after a look
  size_t madeSinceLook = 0;
  size_t lookAfter = 1024;
  int64_t grownSinceLook = 0;
} held;

constexpr int64_t grownEnoughToLook = 32 << 20;

// A script mostly calls one object many times in a row, and napi_unwrap looks up a property each time. A
// weak reference to that object is quicker to compare. Making one costs more than a lookup, so it is made
// for an object that was found twice in a row. Each environment has a thread of its own.
thread_local struct {
  napi_ref object = nullptr;
  Wrapper* wrapper = nullptr;    // null once the object is collected
  Wrapper* candidate = nullptr;  // only compared
} lastFound;

Wrapper* lastFoundIf(napi_env env, napi_value value) {
  if (!lastFound.wrapper) return nullptr;

  napi_value last = nullptr;
  bool same = false;
  napi_get_reference_value(env, lastFound.object, &last);
  return last && napi_strict_equals(env, last, value, &same) == napi_ok && same ? lastFound.wrapper : nullptr;
}

Wrapper* unwrap(napi_env env, napi_value object) {
  void* found = nullptr;
  return napi_unwrap(env, object, &found) == napi_ok ? static_cast<Wrapper*>(found) : nullptr;
}

Wrapper* remember(napi_env env, napi_value object, Wrapper* wrapper) {
  if (!wrapper || std::exchange(lastFound.candidate, wrapper) != wrapper) return wrapper;

  if (lastFound.object) napi_delete_reference(env, std::exchange(lastFound.object, nullptr));
  lastFound.wrapper = nullptr;
  if (napi_create_reference(env, object, 0, &lastFound.object) == napi_ok) lastFound.wrapper = wrapper;
  return wrapper;
}

bool isOurs(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);

  bool ours = false;
  if (type == napi_object) napi_check_object_type_tag(env, value, &wrapperTag, &ours);
  return ours;
}

int64_t release(napi_env env, const Held& each) {
  const std::unique_ptr<Wrapper> wrapper{each.wrapper};
  napi_delete_reference(env, each.object);
  if (lastFound.wrapper == wrapper.get()) lastFound.wrapper = nullptr;
  return wrapper->reportedBytes;
}

void reportReleased(napi_env env, int64_t released) {
  int64_t total = 0;
  if (released) napi_adjust_external_memory(env, -released, &total);
}

// Frees what the objects that the engine has collected held.
void releaseCollected(napi_env env) {
  int64_t released = 0;
  size_t kept = 0;
  for (const Held& each : held.objects) {
    napi_value object = nullptr;
    napi_get_reference_value(env, each.object, &object);
    if (!object) {
      released += release(env, each);
      continue;
    }
    each.wrapper->heldAt = kept;
    held.objects[kept++] = each;
  }
  held.objects.resize(kept);
  held.madeSinceLook = 0;
  held.lookAfter = std::max<size_t>(1024, held.objects.size());
  held.grownSinceLook = 0;
  napi_value marker = nullptr;
  if (held.sinceLook) napi_delete_reference(env, std::exchange(held.sinceLook, nullptr));
  if (napi_create_object(env, &marker) == napi_ok) napi_create_reference(env, marker, 0, &held.sinceLook);
  reportReleased(env, released);
}

// Called outside the collection, when the event loop turns or the environment ends, for an object that
// nothing has freed yet.
void finalize(napi_env env, void* data, void*) {
  const size_t at = static_cast<Wrapper*>(data)->heldAt;
  const int64_t released = release(env, held.objects[at]);
  if (at + 1 != held.objects.size()) {
    held.objects[at] = held.objects.back();
    held.objects[at].wrapper->heldAt = at;
  }
  held.objects.pop_back();
  reportReleased(env, released);
}

// Whether the engine has collected since the last look, which is worth another where few objects are alive.
bool collectedSinceLook(napi_env env) {
  napi_value marker = nullptr;
  if (held.sinceLook) napi_get_reference_value(env, held.sinceLook, &marker);
  return !marker && held.madeSinceLook * 8 >= held.objects.size();
}

bool hold(napi_env env, napi_value object, Wrapper* wrapper) {
  if (++held.madeSinceLook >= held.lookAfter || held.grownSinceLook >= grownEnoughToLook ||
      collectedSinceLook(env))
    releaseCollected(env);

  napi_ref reference = nullptr;
  if (napi_wrap(env, object, wrapper, finalize, nullptr, &reference) != napi_ok) return false;
  wrapper->heldAt = held.objects.size();
  held.objects.push_back({reference, wrapper});
  return true;
}

}  // namespace

Wrapper* Wrapper::ofReceiver(napi_env env, napi_value self) {
  Wrapper* const found = lastFoundIf(env, self);
  return found ? found : remember(env, self, unwrap(env, self));
}

Wrapper* Wrapper::of(napi_env env, napi_value value) {
  Wrapper* const found = lastFoundIf(env, value);
  return found ? found : isOurs(env, value) ? unwrap(env, value) : nullptr;
}

Wrapper* Wrapper::of(napi_env env, napi_value value, const std::type_info& expectedClass) {
  Wrapper* const wrapper = of(env, value);
  return wrapper && wrapper->info.type == &expectedClass ? wrapper : nullptr;
}

Wrapper* Wrapper::ofThis(napi_env env, napi_value self, const std::type_info& expectedClass) {
  Wrapper* wrapper = lastFoundIf(env, self);
  if (!wrapper && isOurs(env, self)) wrapper = remember(env, self, unwrap(env, self));
  return wrapper && wrapper->info.type == &expectedClass ? wrapper : nullptr;
}

void Wrapper::reportMemoryUsage(napi_env env) {
  if (!info.countsMemory || !object->tryEnterCriticalSection()) return;
  const size_t usage = object->getMemoryUsage();
  object->leaveCriticalSection();
  reportMemoryUsage(env, usage);
}

void Wrapper::reportMemoryUsage(napi_env env, size_t usage) {
  const int64_t growth = static_cast<int64_t>(usage) - reportedBytes;
  constexpr int64_t worthReporting = 1024;
  if (std::abs(growth) < worthReporting) return;

  reportedBytes += growth;
  held.grownSinceLook += growth;
  int64_t total = 0;
  napi_adjust_external_memory(env, growth, &total);
}

napi_value construct(napi_env env, napi_callback_info info) {
  const CallInfo<1> call{env, info};
  const auto& classInfo = call.data<ClassInfo>();
  Environment& environment = Environment::of(env);

  napi_value newTarget = nullptr;
  napi_get_new_target(env, info, &newTarget);
  if (!newTarget) return environment.wrap(classInfo.createNewCls());

  Ref<ClsBase> object = environment.takeHandedOver();
  if (!object) object = classInfo.createNewCls();

  std::unique_ptr<Wrapper> wrapper{new Wrapper{classInfo, std::move(object)}};
  if (!hold(env, call.self, wrapper.get())) return nullptr;
  wrapper.release()->reportMemoryUsage(env);
  napi_type_tag_object(env, call.self, &wrapperTag);
  return call.self;
}

void releaseAllObjects(napi_env env) {
  for (const Held& each : held.objects) release(env, each);
  held.objects.clear();
  if (held.sinceLook) napi_delete_reference(env, std::exchange(held.sinceLook, nullptr));
}

}  // namespace quorvan::js
