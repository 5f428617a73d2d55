// The first line is a path and the rest is JSON. What was emitted must load again and emit the same.
#include <cstdlib>

#include "core/string_ops.h"
#include "docmodel/json/cls_json_array.h"
#include "docmodel/json/cls_json_object.h"
#include "docmodel/json/json_emitter.h"
#include "docmodel/json/json_parser.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = separateAt(asText({data, size}), "\n");
  if (!input) return 0;
  const auto [path, text] = *input;

  LogNull log;

  // What the strict reading of answers takes, the lenient reading takes as the same document.
  if (const auto strict = parseJsonAnswer(text, log)) {
    const auto lenient = parseJsonObject(text, log);
    if (!lenient || emitJson(*strict->asContainer()) != emitJson(*lenient->asContainer())) std::abort();
  }

  ClsJsonObject json;
  if (!json.loadJson(text, log)) return 0;
  if (json.clone(log)->emit(log) != json.emit(log)) std::abort();

  // The compact text loaded with its containers kept as text, to be read when looked into, reads the same.
  if (const auto compact = json.emit(log)) {
    ClsJsonObject unread;
    if (!unread.loadJsonDb(DataBuffer{asBytes(*compact)}, log, 0, 2)) std::abort();
    if (unread.StringOf(path) != json.StringOf(path) || unread.emit(log) != compact) std::abort();
    unread.put_EmitCompact(false);
    json.put_EmitCompact(false);
    if (unread.emit(log) != json.emit(log)) std::abort();
    json.put_EmitCompact(true);
  }

  const auto object = json.ObjectOf(path);
  const auto array = json.ArrayOf(path);
  json.StringOf(path);
  json.FindObjectWithMember(path);
  json.AppendObjectCopy(path, json);
  json.UpdateString(path, text);
  json.FirebasePut(path, text);
  json.FirebasePatch(path, text);
  json.FirebaseApplyEvent("put", text);

  // The views may have lost their containers by now.
  if (object) object->AppendObjectCopy(path, json);
  if (array) array->AppendArrayItems(*array);

  LogNull quiet;
  if (const std::optional<JsonValue> whole = json.snapshot(quiet); whole && whole->asContainer())
    emitJson(*whole->asContainer(),
             {.compact = false, .variable = [](auto name) { return std::string{name}; }, .omitEmpty = true});
  return 0;
}
