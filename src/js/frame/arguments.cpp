/*
 * Turns the JavaScript arguments of one call, or the value assigned to a property, into C++
 * values, or leaves an exception pending that says why not. Arguments::convert fills the values by
 * position and records the wrappers of object arguments. When callbacks may run during the call,
 * the caller then has lent Buffers copied and the objects marked as borrowed, and the destructor
 * takes the marks off again. While a mark stands, checkNotBorrowed refuses uses that could change
 * the object, and lockObjects enters the locks of target and arguments before the method runs.
 */
#include "js/frame/arguments.h"

#include <memory>
#include <string>

#include "js/frame/conversions.h"
#include "js/frame/wrapper.h"

namespace quorvan::js {
namespace {

// Returns false in every case, so that a caller can throw and leave in one statement.
bool refuse(napi_env env, const char* reason) {
  napi_throw_type_error(env, nullptr, reason);
  return false;
}

// A value that JavaScript would coerce to a number, but which is none.
bool refuseNumber(napi_env env, const char* member, const char* name) {
  // Without a member the name is that of a property, as setProperty passes null for it.
  const std::string reason =
      member ? std::string{"The argument "} + name + " of " + member : std::string{"The property "} + name;
  return refuse(env, (reason + " takes a number, a numeric string or a boolean").c_str());
}

// A number that an integer parameter cannot hold, which JavaScript would wrap or make 0 of.
bool refuseRange(napi_env env, const char* member, const char* name, Type::Kind kind, napi_value number) {
  const std::string reason =
      member ? std::string{"The argument "} + name + " of " + member : std::string{"The property "} + name;
  // Every kind but Int64 gets the same range, from the lowest signed to the highest unsigned
  // 32-bit number.
  const char* const range =
      kind == Type::Int64 ? "-9223372036854775808 to 9223372036854775807" : "-2147483648 to 4294967295";
  napi_value text = nullptr;
  size_t size = 0;
  // Empty from the start, so that the message can still be built if the number does not become
  // text. Longer text is cut to 63 bytes and the closing NUL.
  char shown[64] = "";
  if (napi_coerce_to_string(env, number, &text) == napi_ok)
    napi_get_value_string_utf8(env, text, shown, sizeof shown, &size);
  const std::string message = reason + " takes an integer from " + range + ", not " + shown;
  napi_throw_range_error(env, nullptr, message.c_str());
  return false;
}

// A string parameter takes whatever JavaScript writes as text, but null and undefined, which would reach
// the member as the text "null" or "undefined": as a key, a password or a name, a value that the caller
// never gave. The conversion refuses them, and a string with a surrogate that none pairs, which would reach
// the member with U+FFFD in its place; this says so.
bool refuseNoString(napi_env env, const char* member, const char* name, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  const std::string reason =
      member ? std::string{"The argument "} + name + " of " + member : std::string{"The property "} + name;
  const char* const given = type == napi_null        ? ", not null"
                            : type == napi_undefined ? ", not undefined"
                            : type == napi_string    ? ", not one with an unpaired surrogate"
                                                     : "";
  return refuse(env, (reason + " takes a string" + given).c_str());
}

bool isNumber(Type::Kind kind) {
  return kind == Type::Int || kind == Type::Unsigned || kind == Type::Int64 || kind == Type::Double;
}

bool isNullOrUndefined(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  return type == napi_null || type == napi_undefined;
}

bool isBuffer(napi_env env, napi_value value) {
  bool answer = false;
  napi_is_buffer(env, value, &answer);
  return answer;
}

// The view owns nothing: it points into the Buffer's own memory and holds only while the Buffer
// lives and is not detached.
ByteView bytesOf(napi_env env, napi_value buffer) {
  void* data = nullptr;
  size_t size = 0;
  napi_get_buffer_info(env, buffer, &data, &size);
  return {static_cast<const uint8_t*>(data), size};
}

}  // namespace

Arguments::Arguments(napi_env env, const Signature& signature) : m_env{env}, m_signature{signature} {
  // The union constructs no member by itself, so the values are started here, as many as the
  // signature has parameters. The destructor must destroy exactly that number.
  std::uninitialized_default_construct_n(m_values, signature.parameters.size());
}

Arguments::~Arguments() {
  // Without borrowObjects no counter was raised, so none is lowered. An object passed twice was
  // counted twice and is released twice.
  for (size_t i = 0; m_borrowed && i < m_objectCount; ++i) --m_objects[i]->borrowers;
  std::destroy_n(m_values, m_signature.parameters.size());
}

bool Arguments::convert(std::span<const napi_value> given, size_t givenCount, const char* member,
                        const char* const* names) {
  const std::span<const Type> types = m_signature.parameters;
  // Checked before anything is read, because the loops below index `given` by the number of
  // declared types.
  if (givenCount != types.size()) return refuse(m_env, "Wrong number of arguments");

  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i].kind == Type::Bytes) {
      // Only the type is checked in this pass; the memory is looked up in the second loop.
      if (!isBuffer(m_env, given[i])) return refuse(m_env, "Null object argument");
    } else if (types[i].kind == Type::Object) {
      if (!convertObject(given[i], types[i], m_values[i])) return false;
    } else {
      bool hadNul = false;
      if (!coerce(m_env, given[i], types[i].kind, m_values[i], &hadNul)) {
        bool pending = false;
        napi_is_exception_pending(m_env, &pending);
        // A `toString` or `valueOf` of the script may have thrown: its own exception is left to
        // reach the caller.
        if (pending) return false;
        if (types[i].kind == Type::String) return refuseNoString(m_env, member, names[i], given[i]);
        if (!isNumber(types[i].kind)) return false;
        // A number that does not fit gives a RangeError and a value that is no number a TypeError:
        // for an Int, 5000000000 is out of range, while "abc" is not a number.
        if (const napi_value number = givenNumber(m_env, given[i]))
          return refuseRange(m_env, member, names[i], types[i].kind, number);
        return refuseNumber(m_env, member, names[i]);
      }
      // Bit i stands for parameter i, so NULs in the first and third strings give 1 + 4 = 5.
      // `invoke` masks this with the method's `exactStrings`.
      if (hadNul) m_withNul |= 1u << i;
    }
  }

  // Last, because a `toString` or `valueOf` above may have detached a Buffer.
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i].kind == Type::Bytes) m_values[i].emplace<DataBuffer>().borrowData(bytesOf(m_env, given[i]));
  }
  return true;
}

bool Arguments::convertObject(napi_value given, const Type& type, Value& value) {
  // The value stays as it was constructed and no wrapper is recorded, so borrowing and memory
  // reports pass over this argument.
  if (type.nullable && isNullOrUndefined(m_env, given)) return true;

  Wrapper* const wrapper = Wrapper::of(m_env, given, *type.objectClass);
  if (!wrapper) return refuse(m_env, "Null object argument");

  // Recording the wrapper before the borrow check is harmless, since the destructor lowers
  // counters only once borrowObjects has run.
  m_objects[m_objectCount++] = wrapper;
  value = wrapper->object;
  return checkNotBorrowed(m_env, *wrapper);
}

void Arguments::copyBuffers() {
  for (Value& value : values()) {
    // The copy is complete before the assignment replaces the lent view it was made from.
    if (auto* const bytes = std::get_if<DataBuffer>(&value)) *bytes = DataBuffer{bytes->view()};
  }
}

// To be called once at most, after `convert`: a second call would raise the counters again, while
// the destructor lowers them only once.
void Arguments::borrowObjects() {
  m_borrowed = true;
  for (size_t i = 0; i < m_objectCount; ++i) ++m_objects[i]->borrowers;
}

void Arguments::reportMemoryUsage() {
  // Arguments can grow too, such as a builder that a method appends to.
  for (size_t i = 0; i < m_objectCount; ++i) m_objects[i]->reportMemoryUsage(m_env);
}

void lockObjects(LockSet& locks, ClsBase& target, std::span<const Value> arguments) {
  // Objects that manage their own lock are left out here, and checkNotBorrowed lets them through
  // for the same reason. The caller owns the set, so the locks outlast this function.
  if (!target.managesOwnLock()) locks.add(target);
  for (const Value& argument : arguments) {
    const auto* const object = std::get_if<Ref<ClsBase>>(&argument);
    if (object && !(*object)->managesOwnLock()) locks.add(**object);
  }
  locks.enterAll();
}

bool checkNotBorrowed(napi_env env, const Wrapper& wrapper) {
  // The refusal comes last because it throws: it is reached only for a borrowed object that does
  // not manage its own lock.
  return wrapper.borrowers == 0 || wrapper.object->managesOwnLock() ||
         refuse(env, "The object is in use as an argument of the running call");
}

}  // namespace quorvan::js
