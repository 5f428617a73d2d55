// ClsJsonObject as a whole: its properties, loading, emitting and copying.

#include "docmodel/json/cls_json_object.h"

#include <map>

#include "core/ascii.h"
#include "docmodel/json/json_parser.h"
#include "files/fs/file_sys.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

// The named texts of Predefine and LoadPredefined, which the whole process shares.
class PredefinedJson {
public:
  static PredefinedJson& instance() {
    static PredefinedJson registry;
    return registry;
  }

  void predefine(std::string_view name, std::string text) {
    CritSecExitor lock{m_lock};
    m_texts[std::string{name}] = std::move(text);
  }

  std::optional<std::string> getPredefined(std::string_view name) const {
    CritSecExitor lock{m_lock};
    const auto found = m_texts.find(name);
    if (found == m_texts.end()) return std::nullopt;
    return found->second;
  }

private:
  QuorvanCritSec m_lock;
  std::map<std::string, std::string, std::less<>> m_texts;
};

}  // namespace

LogBase& ClsJsonObject::silence() {
  static LogNull log;
  return log;
}

JsonPathOptions ClsJsonObject::pathOptions(JsonCreate create) const {
  CritSecExitor lock{*this};
  return {m_pathOptions.delimiter, m_pathOptions.indexes, create};
}

std::string ClsJsonObject::prefixed(std::string_view path) const {
  CritSecExitor lock{*this};
  return std::string{m_pathPrefix}.append(path);
}

void ClsJsonObject::put_I(int index) {
  CritSecExitor lock{*this};
  m_pathOptions.indexes.i = index;
}

void ClsJsonObject::put_J(int index) {
  CritSecExitor lock{*this};
  m_pathOptions.indexes.j = index;
}

void ClsJsonObject::put_K(int index) {
  CritSecExitor lock{*this};
  m_pathOptions.indexes.k = index;
}

void ClsJsonObject::put_DelimiterChar(std::string_view delimiter) {
  CritSecExitor lock{*this};
  if (!isWhitespaceOnly(delimiter)) m_pathOptions.delimiter = trimmed(delimiter).front();
}

void ClsJsonObject::put_PathPrefix(std::string_view prefix) {
  CritSecExitor lock{*this};
  m_pathPrefix = trimmed(prefix);
}

bool ClsJsonObject::loadJson(std::string_view text, LogBase& log) {
  return loadJsonDb(DataBuffer{asBytes(text)}, log);
}

bool ClsJsonObject::loadJsonDb(DataBuffer text, LogBase& log, size_t pending, size_t unreadDepth) {
  const LockedObject object{*this};

  // A document keeps one text, so only a load that replaces all of it can borrow.
  const auto storage = object && isBelowRoot() ? JsonValue::Storage::Owned : JsonValue::Storage::Borrowed;
  auto parsed = parseJsonObject(text.text(), log, storage, pending, unreadDepth);
  if (!parsed) return false;

  if (object) {
    replaceContent(std::move(*parsed), std::move(text));
  } else {
    startDocument(std::move(*parsed), std::move(text));
  }
  return true;
}

void ClsJsonObject::unload() {
  {
    const LockedObject object{*this};
    if (object) object->clear();
  }
  detach();
}

bool ClsJsonObject::loadOrUnload(DataBuffer text, LogBase& log) {
  if (loadJsonDb(std::move(text), log)) return true;
  unload();
  return false;
}

void ClsJsonObject::clearJson() {
  std::ignore = loadJson("{}", silence());
}

Ref<ClsJsonObject> ClsJsonObject::clone(LogBase& log) {
  auto copy = makeRef<ClsJsonObject>();
  return cloneTo(*copy, log) ? copy : nullptr;
}

bool ClsJsonObject::cloneTo(ClsJsonObject& target, LogBase& log) {
  // A deep copy reads as the compact text loaded would, and keeps as text what this document keeps so.
  if (target.startDocumentAsCopyOf(ensureDocument())) return true;
  log.logError("Internal Error: Failed to lock JSON object.");
  return false;
}

std::optional<std::string> ClsJsonObject::emitBase64Url(LogBase& log) {
  const auto text = emit(log);
  if (!text) return std::nullopt;
  return ContentCoding::encodeBase64UrlUnpadded(asBytes(*text));
}

bool ClsJsonObject::Load(std::string_view textOrPath) {
  // A file named here that cannot be read fails this load as a text cut short does, leaving no members;
  // LoadFile itself keeps them.
  if (namesFile(textOrPath, '{')) {
    if (LoadFile(textOrPath)) return true;
    unload();
    return false;
  }

  LightFrame call{*this, "Load"};
  return call.finish(loadOrUnload(DataBuffer{asBytes(textOrPath)}, call.log()));
}

bool ClsJsonObject::LoadFile(std::string_view path) {
  LightFrame call{*this, "LoadFile"};
  // A file that cannot be read changes nothing; one that is read is its text, which a wide file whose
  // characters are not whole fails as a text that is no JSON does.
  auto bytes = FileSys::readEntireFile(path, call.log());
  if (!bytes) return false;
  call.log().logData("loadedFile", path);
  auto text = jsonTextOfFile(std::move(*bytes), call.log());
  if (!text) {
    unload();
    return false;
  }
  return call.finish(loadOrUnload(std::move(*text), call.log()));
}

bool ClsJsonObject::LoadPredefined(std::string_view name) {
  LightFrame call{*this, "LoadPredefined"};
  const auto text = PredefinedJson::instance().getPredefined(name);
  if (!text) {
    call.log().logData("name", name);
    return call.fail("No JSON is kept under this name; Predefine keeps one.");
  }
  return loadOrUnload(DataBuffer{asBytes(*text)}, call.log());
}

bool ClsJsonObject::Predefine(std::string_view name) {
  LightFrame call{*this, "Predefine"};
  auto text = emit({}, call.log());
  if (!text) return false;

  PredefinedJson::instance().predefine(name, std::move(*text));
  return true;
}

void ClsJsonObject::Clear() {
  LightFrame call{*this, "Clear"};
  clearJson();
}

Ref<ClsJsonObject> ClsJsonObject::Clone() {
  LightFrame call{*this, "Clone"};
  return clone(call.log());
}

Ref<ClsJsonObject> ClsJsonObject::GetDocRoot() {
  LightFrame call{*this, "GetDocRoot"};
  const LockedObject object{*this};
  return object ? viewOf(documentRoot()) : nullptr;
}

std::optional<std::string> ClsJsonObject::Emit() {
  LightFrame call{*this, "Emit"};
  return call.finish(emit(call.log()));
}

bool ClsJsonObject::WriteFile(std::string_view path) {
  LightFrame call{*this, "WriteFile"};
  const auto text = emit(call.log());
  return text && FileSys::writeEntireFile(path, asBytes(*text), call.log());
}

}  // namespace quorvan
