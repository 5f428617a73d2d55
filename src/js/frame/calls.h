#pragma once

#include "js/frame/napi.h"

// The entry points through which every declared member is reached. Their data is a Method or a Property.
namespace quorvan::js {

napi_value callMethod(napi_env env, napi_callback_info info);
// callMethod for a method of so many parameters, whose arguments are all that the engine hands over.
napi_callback methodEntryOf(const Method& method);
// The entry of a method that takes only numbers, booleans and strings and returns neither bytes nor an
// object, for which the steps of callMethod that objects, Buffers and events need are left out; null for
// any other method. What is out of the ordinary, such as a value to coerce, goes on to callMethod.
napi_callback shortPathOf(const Method& method);
napi_value callAsyncTwin(napi_env env, napi_callback_info info);
napi_value loadFromTask(napi_env env, napi_callback_info info);
napi_value getProperty(napi_env env, napi_callback_info info);
napi_value setProperty(napi_env env, napi_callback_info info);

}  // namespace quorvan::js
