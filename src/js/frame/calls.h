#pragma once

#include "js/frame/napi.h"

// The entry points through which every declared member is reached. Their data is a Method or a Property.
namespace quorvan::js {

napi_value callMethod(napi_env env, napi_callback_info info);
// The same for a method that takes only numbers and booleans and returns neither bytes nor an object. What
// is out of the ordinary, such as a value to coerce, goes on to callMethod.
napi_value callShortMethod(napi_env env, napi_callback_info info);
bool takesShortPath(const Method& method);
napi_value callAsyncTwin(napi_env env, napi_callback_info info);
napi_value loadFromTask(napi_env env, napi_callback_info info);
napi_value getProperty(napi_env env, napi_callback_info info);
napi_value getExactProperty(napi_env env, napi_callback_info info);
napi_value setProperty(napi_env env, napi_callback_info info);

}  // namespace quorvan::js
