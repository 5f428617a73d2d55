#pragma once

// Nothing newer is called, so that one binary loads in Node 14 and later.
#define NAPI_VERSION 8
#include <node_api.h>

#include <array>
#include <exception>
#include <string>

#include "js/frame/member.h"

namespace quorvan::js {

// What Node hands to a native function.
template <size_t maxArguments>
struct CallInfo {
  CallInfo(napi_env callersEnv, napi_callback_info info, size_t wanted = maxArguments)
      : env{callersEnv}, count{wanted} {
    napi_get_cb_info(env, info, &count, arguments.data(), &self, &m_data);
  }

  template <class T>
  const T& data() const {
    return *static_cast<const T*>(m_data);
  }

  napi_env env;
  size_t count;  // As the script passed them, which may be more than were kept.
  std::array<napi_value, maxArguments> arguments;
  napi_value self;

private:
  void* m_data;
};

inline void* asData(const void* pointer) {
  return const_cast<void*>(pointer);
}

// A call that the binding refused before it started, of a member that returns nothing: thrown past the call
// to the entry point, which throws it in JavaScript, a TypeError for an argument, as a setter throws, and an
// Error for a call that may not be made now. A task fails with it instead.
struct CallRefusal {
  enum class Kind : uint8_t { Argument, Call };

  std::string reason;
  Kind kind;
};

// Wraps an entry point, so that what the standard library throws becomes a JavaScript error, and a refusal
// the error that it names.
template <napi_value (*entry)(napi_env, napi_callback_info)>
napi_value guarded(napi_env env, napi_callback_info info) {
  try {
    return entry(env, info);
  } catch (const CallRefusal& refusal) {
    if (refusal.kind == CallRefusal::Kind::Argument) {
      napi_throw_type_error(env, nullptr, refusal.reason.c_str());
    } else {
      napi_throw_error(env, nullptr, refusal.reason.c_str());
    }
    return nullptr;
  } catch (const std::exception& error) {
    napi_throw_error(env, nullptr, error.what());
    return nullptr;
  }
}

}  // namespace quorvan::js
