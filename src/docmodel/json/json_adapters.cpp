// The members of ClsJsonObject and ClsJsonArray that read from, or write to, another API object.

#include "basics/cls_bin_data.h"
#include "basics/cls_hashtable.h"
#include "basics/cls_string_builder.h"
#include "basics/cls_string_table.h"
#include "core/ascii.h"
#include "core/utf8.h"
#include "docmodel/json/cls_json_array.h"
#include "docmodel/json/cls_json_object.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

bool appendTo(ClsStringBuilder& builder, const std::optional<std::string>& text) {
  if (text) builder.append(*text);
  return text.has_value();
}

}  // namespace

bool ClsJsonArray::LoadSb(ClsStringBuilder& builder) {
  // The builder's text alone: text from outside that named a file would choose what is read.
  LightFrame call{*this, "LoadSb"};
  return loadArray(DataBuffer{asBytes(withoutUtf8Bom(builder.view()))}, call.log());
}

bool ClsJsonArray::EmitSb(ClsStringBuilder& builder) {
  LightFrame call{*this, "EmitSb"};
  return appendTo(builder, emit(call.log()));
}

bool ClsJsonObject::LoadSb(ClsStringBuilder& builder) {
  LightFrame call{*this, "LoadSb"};
  return call.finish(loadOrUnload(DataBuffer{asBytes(builder.view())}, call.log()));
}

bool ClsJsonObject::LoadBd(ClsBinData& data) {
  LightFrame call{*this, "LoadBd"};
  return call.finish(loadOrUnload(DataBuffer{data.data().view()}, call.log()));
}

bool ClsJsonObject::EmitSb(ClsStringBuilder& builder) {
  LightFrame call{*this, "EmitSb"};
  return call.finish(appendTo(builder, emit(call.log())));
}

bool ClsJsonObject::EmitBd(ClsBinData& data) {
  LightFrame call{*this, "EmitBd"};
  const auto text = emit(call.log());
  if (text) data.data().appendStr(*text);
  return call.finish(text.has_value());
}

std::optional<std::string> ClsJsonObject::EmitWithSubs(ClsHashtable& substitutions, bool omitEmpty) {
  LightFrame call{*this, "EmitWithSubs"};
  const _qvHashMap& variables = std::as_const(substitutions).map();

  JsonEmitParams params = emitParams();
  params.omitEmpty = omitEmpty;
  params.variable = [&](std::string_view name) {
    return std::string{variables.hashLookupString(name).value_or("")};
  };
  return emit(params, call.log());
}

bool ClsJsonObject::AppendStringArray(std::string_view name, ClsStringTable& values) {
  LightFrame call{*this, "AppendArray"};
  JsonValue array = JsonValue::array();
  for (size_t i = 0; i < values.size(); ++i) array.asArray()->append(JsonValue::string(values[i]));
  return appendValue(name, std::move(array));
}

bool ClsJsonObject::StringOfSb(std::string_view path, ClsStringBuilder& builder) {
  LightFrame call{*this, "StringOfSb"};
  return appendTo(builder, sbOfPathUtf8(prefixed(path), call.log()));
}

bool ClsJsonObject::BytesOf(std::string_view path, std::string_view encoding, ClsBinData& data) {
  LightFrame call{*this, "BytesOf"};
  const auto text = sbOfPathUtf8(prefixed(path), call.log());
  if (!text) return false;
  if (!isWhitespaceOnly(encoding)) return data.data().appendEncoded(*text, trimmed(encoding));

  data.data().appendStr(*text);
  return true;
}

bool ClsJsonObject::UpdateSb(std::string_view path, ClsStringBuilder& builder) {
  LightFrame call{*this, "UpdateSb"};
  return updateString(path, builder.view(), call.log());
}

bool ClsJsonObject::UpdateBd(std::string_view path, std::string_view encoding, ClsBinData& data) {
  LightFrame call{*this, "UpdateBd"};
  std::string text;
  return data.data().encodeToSb(encoding, text) && updateString(path, text, call.log());
}

}  // namespace quorvan
