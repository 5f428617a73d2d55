#pragma once

#include "docmodel/json/cls_json_base.h"
#include "docmodel/json/json_path.h"

namespace quorvan {

class ClsBinData;
class ClsHashtable;
class ClsStringTable;

// The class JsonObject: a view of one object, whose members are reached by index, by name or by path.
class ClsJsonObject final : public ClsJsonBase {
public:
  ClsJsonObject() : ClsJsonBase{true} {}

  // For the library's own use: no method frame. Why a path leads nowhere is logged only if a log is given.
  // PathPrefix applies to the updates alone. See also `emit` and `snapshot`.

  // Replaces the members. A text that is cut short fails and changes nothing; a text without '{' has no
  // members.
  [[nodiscard]] bool loadJson(std::string_view text, LogBase& log);
  // `pending` and `unreadDepth` as for parseJsonObject.
  [[nodiscard]] bool loadJsonDb(DataBuffer text, LogBase& log, size_t pending = 0, size_t unreadDepth = 0);
  void clearJson();
  // What a public load that fails leaves: the members removed, as the load starts by doing, and the object
  // standing on no document.
  void unload();

  // A view of a new document with the same content; null when the object is gone.
  Ref<ClsJsonObject> clone(LogBase& log);
  bool cloneTo(ClsJsonObject& target, LogBase& log);
  std::optional<std::string> emitBase64Url(LogBase& log);

  // The decoded text of a scalar or the JSON of an array, but nothing for an object.
  std::optional<std::string> sbOfPathUtf8(std::string_view path, LogBase& log = silence()) const;

  // The same without surrounding white space; nothing when that is all there is.
  std::optional<std::string> sbOfPathTrimmed(std::string_view path, LogBase& log = silence()) const;
  bool hasMember(std::string_view path, LogBase& log = silence()) const;
  bool boolOf(std::string_view path, LogBase& log = silence()) const;
  int intOf(std::string_view path, LogBase& log = silence()) const;
  Ref<ClsJsonObject> objectOf(std::string_view path, LogBase& log = silence()) const;

  // -1 when there is no array.
  int sizeOfArray(std::string_view path, LogBase& log = silence()) const;

  // Each creates what is missing along the path, and refuses to overwrite an object.
  bool updateValue(std::string_view path, std::optional<JsonValue> value, LogBase& log = silence());
  bool updateString(std::string_view path, std::string_view value, LogBase& log = silence());
  bool updateInt(std::string_view path, int64_t value, LogBase& log = silence());
  bool updateBool(std::string_view path, bool value, LogBase& log = silence());

  bool appendValue(std::string_view name, std::optional<JsonValue> value) {
    return addAt(-1, name, std::move(value));
  }
  bool deleteMember(std::string_view name);

  // Properties

  int get_I() const { return pathOptions().indexes.i; }
  int get_J() const { return pathOptions().indexes.j; }
  int get_K() const { return pathOptions().indexes.k; }
  void put_I(int index);
  void put_J(int index);
  void put_K(int index);
  std::string get_DelimiterChar() const { return {pathOptions().delimiter}; }
  void put_DelimiterChar(std::string_view delimiter);
  std::string get_PathPrefix() const { return prefixed(""); }
  void put_PathPrefix(std::string_view prefix);

  // The whole object

  bool Load(std::string_view textOrPath);
  bool LoadFile(std::string_view path);
  bool LoadSb(ClsStringBuilder& builder);
  bool LoadBd(ClsBinData& data);
  bool LoadPredefined(std::string_view name);
  bool Predefine(std::string_view name);
  void Clear();
  Ref<ClsJsonObject> Clone();
  Ref<ClsJsonObject> GetDocRoot();
  std::optional<std::string> Emit();
  bool EmitSb(ClsStringBuilder& builder);
  bool EmitBd(ClsBinData& data);
  std::optional<std::string> EmitWithSubs(ClsHashtable& substitutions, bool omitEmpty);
  bool WriteFile(std::string_view path);

  // Members by index and by name. Adding at an index that has no member appends.

  bool AddStringAt(int index, std::string_view name, std::string_view value);
  bool AddNumberAt(int index, std::string_view name, std::string_view number);
  bool AddIntAt(int index, std::string_view name, int value);
  bool AddBoolAt(int index, std::string_view name, bool value);
  bool AddNullAt(int index, std::string_view name);
  bool AddObjectAt(int index, std::string_view name);
  bool AddArrayAt(int index, std::string_view name);
  bool AddObjectCopyAt(int index, std::string_view name, ClsJsonObject& object);
  bool AddArrayCopyAt(int index, std::string_view name, ClsJsonArray& array);
  bool AppendString(std::string_view name, std::string_view value);
  bool AppendInt(std::string_view name, int value);
  bool AppendBool(std::string_view name, bool value);
  Ref<ClsJsonObject> AppendObject(std::string_view name);
  Ref<ClsJsonArray> AppendArray(std::string_view name);
  bool AppendObjectCopy(std::string_view name, ClsJsonObject& object);
  bool AppendArrayCopy(std::string_view name, ClsJsonArray& array);
  bool AppendStringArray(std::string_view name, ClsStringTable& values);
  std::optional<std::string> NameAt(int index);
  Ref<ClsJsonObject> ObjectAt(int index);
  Ref<ClsJsonArray> ArrayAt(int index);
  int IndexOf(std::string_view name);
  bool Delete(std::string_view name);
  bool DeleteAt(int index);
  bool Rename(std::string_view oldName, std::string_view newName);
  bool RenameAt(int index, std::string_view name);
  bool MoveMember(int from, int to);

  // By path. Each Set...Of does what its Update partner does.

  bool HasMember(std::string_view path);
  std::optional<std::string> StringOf(std::string_view path);
  bool StringOfSb(std::string_view path, ClsStringBuilder& builder);
  int IntOf(std::string_view path);
  bool BoolOf(std::string_view path);
  bool IsNullOf(std::string_view path);
  int JsonTypeOf(std::string_view path);
  int SizeOfArray(std::string_view path);
  Ref<ClsJsonObject> ObjectOf(std::string_view path);
  Ref<ClsJsonArray> ArrayOf(std::string_view path);
  bool BytesOf(std::string_view path, std::string_view encoding, ClsBinData& data);
  bool DateOf(std::string_view path, ClsDateTime& dateTime);
  bool DtOf(std::string_view path, bool local, ClsDtObj& dt);
  bool UpdateString(std::string_view path, std::string_view value);
  bool UpdateNumber(std::string_view path, std::string_view number);
  bool UpdateInt(std::string_view path, int value);
  bool UpdateBool(std::string_view path, bool value);
  bool UpdateNull(std::string_view path);
  bool UpdateSb(std::string_view path, ClsStringBuilder& builder);
  bool UpdateBd(std::string_view path, std::string_view encoding, ClsBinData& data);
  bool UpdateNewArray(std::string_view path);
  bool UpdateNewObject(std::string_view path);
  bool SetStringOf(std::string_view path, std::string_view value);
  bool SetNumberOf(std::string_view path, std::string_view number);
  bool SetIntOf(std::string_view path, int value);
  bool SetBoolOf(std::string_view path, bool value);
  bool SetNullOf(std::string_view path);

  // Searching

  Ref<ClsJsonObject> FindObjectWithMember(std::string_view name);
  Ref<ClsJsonObject> FindRecord(std::string_view arrayPath, std::string_view relativePath,
                                std::string_view pattern, bool caseSensitive);
  std::optional<std::string> FindRecordString(std::string_view arrayPath, std::string_view relativePath,
                                              std::string_view pattern, bool caseSensitive,
                                              std::string_view returnPath);

  // The event stream of a Firebase database, whose paths are delimited by '/'.

  bool FirebaseApplyEvent(std::string_view name, std::string_view data);
  bool FirebasePut(std::string_view path, std::string_view value);
  bool FirebasePatch(std::string_view path, std::string_view json);

private:
  // The public loads: the text replaces the members, or the object is unloaded.
  bool loadOrUnload(DataBuffer text, LogBase& log);

  using LockedObject = Locked<JsonObject>;

  static LogBase& silence();

  JsonPathOptions pathOptions(JsonCreate create = JsonCreate::Nothing) const;
  std::string prefixed(std::string_view path) const;
  bool addAt(int index, std::string_view name, std::optional<JsonValue> value);

  // These lend parts of a document that the caller has locked.
  static const JsonValue* valueAtOrLast(const LockedObject& object, int index);
  const JsonValue* valueOf(const LockedObject& object, std::string_view path, LogBase& log) const;
  // The same for a view to be made of the value.
  const JsonValue* valueForView(const LockedObject& object, std::string_view path, LogBase& log) const;
  // The same for a reader that only looks: the small unread containers that it passes are read into `aside`.
  const JsonValue* lookAt(JsonObject& from, std::string_view path, JsonReadAside& aside, LogBase& log) const;
  JsonValue* valueToUpdate(const LockedObject& object, std::string_view path, JsonCreate create,
                           LogBase& log) const;
  JsonArray* arrayOf(const LockedObject& object, std::string_view path, LogBase& log) const;
  std::optional<std::string> textOfPathFrom(JsonObject& from, std::string_view path, LogBase& log) const;
  JsonObject* findRecord(const LockedObject& object, std::string_view arrayPath,
                         std::string_view relativePath, std::string_view pattern, bool caseSensitive,
                         LogBase& log) const;

  bool applyFirebaseEvent(std::string_view name, std::string_view data, LogBase& log);
  bool firebasePut(std::string_view path, JsonValue value, LogBase& log);
  bool firebasePatch(std::string_view path, std::string_view json, LogBase& log);
  JsonPathOptions firebaseOptions(JsonCreate create) const;

  JsonPathOptions m_pathOptions;
  std::string m_pathPrefix;
};

}  // namespace quorvan
