#pragma once

#include "js/frame/napi.h"

namespace quorvan::js {

struct Wrapper;

// The arguments of one call in their C++ form. They keep their objects alive for as long as the call lasts.
class Arguments {
public:
  Arguments(napi_env env, const Signature& signature);
  ~Arguments();

  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // False, with an exception pending, if the count or a value is refused. Buffers are lent, not copied.
  // Strings are taken whole; `withNul` tells which hold a NUL. A TypeError, or a RangeError for a number that
  // an integer cannot hold, names the parameter from `names` and the method `member`, or, without one, the
  // property that `names` holds.
  [[nodiscard]] bool convert(std::span<const napi_value> given, size_t givenCount, const char* member,
                             const char* const* names);

  // For a call during which the script runs: it could detach a Buffer, or change an object under the engine.
  void copyBuffers();
  void borrowObjects();

  std::span<Value> values() { return {m_values, m_signature.parameters.size()}; }
  std::span<Wrapper* const> objects() const { return {m_objects.data(), m_objectCount}; }
  bool hasObjects() const { return m_objectCount > 0; }
  // A bit for each string that holds a NUL.
  uint32_t withNul() const { return m_withNul; }
  void reportMemoryUsage();

private:
  bool convertObject(napi_value given, const Type& type, Value& value);

  napi_env m_env;
  const Signature& m_signature;
  std::array<Wrapper*, maxParameters> m_objects;
  size_t m_objectCount = 0;
  uint32_t m_withNul = 0;
  bool m_borrowed = false;

  // In a union, so that only as many are constructed as the call has.
  union {
    Value m_values[maxParameters];
  };
};

// Takes the locks of a call's target and of its object arguments, so that no other thread changes them.
void lockObjects(LockSet& locks, ClsBase& target, std::span<const Value> arguments);

// False, with an exception pending, if a running call is reading the object and this one could change it.
[[nodiscard]] bool checkNotBorrowed(napi_env env, const Wrapper& wrapper);

}  // namespace quorvan::js
