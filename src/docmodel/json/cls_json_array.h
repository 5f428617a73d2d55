#pragma once

#include "docmodel/json/cls_json_base.h"

namespace quorvan {

// The class JsonArray: a view of one array. Adding at an index that has no element appends.
class ClsJsonArray final : public ClsJsonBase {
public:
  ClsJsonArray() : ClsJsonBase{false} {}

  // Loading moves the view to a document of its own.
  bool Load(std::string_view textOrPath);
  bool LoadSb(ClsStringBuilder& builder);
  std::optional<std::string> Emit();
  bool EmitSb(ClsStringBuilder& builder);

  bool AddStringAt(int index, std::string_view value);
  bool AddNumberAt(int index, std::string_view number);
  bool AddIntAt(int index, int value);
  bool AddBoolAt(int index, bool value);
  bool AddNullAt(int index);
  bool AddObjectAt(int index);
  bool AddArrayAt(int index);
  bool AddObjectCopyAt(int index, ClsJsonObject& object);
  bool AppendArrayItems(ClsJsonArray& array);
  bool DeleteAt(int index);
  void Clear();

  Ref<ClsJsonObject> ObjectAt(int index);
  Ref<ClsJsonArray> ArrayAt(int index);
  bool DateAt(int index, ClsDateTime& dateTime);
  bool DtAt(int index, bool local, ClsDtObj& dt);
  int FindObject(std::string_view name, std::string_view pattern, bool caseSensitive);
  int FindString(std::string_view pattern, bool caseSensitive);

private:
  bool loadArray(DataBuffer text, LogBase& log);
  bool addAt(int index, std::optional<JsonValue> value);
  int findElement(const std::function<bool(const JsonValue&)>& test) const;
};

}  // namespace quorvan
