#pragma once

#include "docmodel/json/json_container.h"
#include "docmodel/json/json_emitter.h"
#include "docmodel/path_indexes.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsDateTime;
class ClsDtObj;
class ClsJsonArray;
class ClsJsonObject;
class ClsStringBuilder;

// What the views of one document share, and the lock that they all take after their own.
struct JsonDoc : RefCountedObject {
  DataBuffer source;              // The loaded text, from which the values borrow.
  JsonValue root;                 // Always an object.
  JsonViewCount viewsOfChildren;  // See JsonContainer::beforeViewOfChild.
};

// What ClsJsonObject and ClsJsonArray have in common. Each is a view of one container in a shared document,
// which lives as long as any of its views. A new view gets a document when it first needs one; a view whose
// container has been removed finds nothing and changes nothing until it is loaded again.
class ClsJsonBase : public ClsBase {
public:
  ~ClsJsonBase() override;

  int get_Size() const;
  bool get_EmitCompact() const { return m_emitCompact; }
  void put_EmitCompact(bool compact) { m_emitCompact = compact; }
  bool get_EmitCrLf() const { return m_emitCrLf; }
  void put_EmitCrLf(bool crlf) { m_emitCrLf = crlf; }
  size_t getMemoryUsage() const override;

  std::optional<std::string> StringAt(int index);
  int IntAt(int index);
  bool BoolAt(int index);
  bool IsNullAt(int index);
  int TypeAt(int index);

  bool SetStringAt(int index, std::string_view value);
  bool SetNumberAt(int index, std::string_view number);
  bool SetIntAt(int index, int value);
  bool SetBoolAt(int index, bool value);
  bool SetNullAt(int index);
  bool Swap(int first, int second);

  // The JSON text, in the form that the properties ask for.
  std::optional<std::string> emit(LogBase& log);

  // A deep copy; empty for a view that has no document yet, and nothing, with a log line, for one whose
  // container has been removed from its document, which has nothing to copy. With room for `room` more values
  // (see JsonContainer::clone).
  std::optional<JsonValue> snapshot(LogBase& log, size_t room = 0) const;

protected:
  // Holds the locks of the view and of its document. Null when there is no container.
  template <class Container>
  class Locked {
  public:
    explicit Locked(const ClsJsonBase& view) : m_viewLock{view}, m_doc{view.m_doc} {
      if (!m_doc) return;
      m_docLock.emplace(*m_doc);
      if (!view.m_container->isGone()) m_container = static_cast<Container*>(view.m_container);
    }

    explicit operator bool() const { return m_container != nullptr; }
    Container& operator*() const { return *m_container; }
    Container* operator->() const { return m_container; }

  private:
    CritSecExitor m_viewLock;
    Ref<JsonDoc> m_doc;
    std::optional<CritSecExitor> m_docLock;
    Container* m_container = nullptr;
  };

  explicit ClsJsonBase(bool isObject) : m_isObject{isObject} {}

  // Gives a new view its empty document.
  const ClsJsonBase& ensureDocument();

  // Leaves the present document for a new one that holds `value`, which may borrow from `source`.
  void startDocument(JsonValue value, DataBuffer source);

  // Leaves the present document for a new one that holds a deep copy of what `original` views, which keeps as
  // text what the original keeps so; false when `original` stands on nothing.
  bool startDocumentAsCopyOf(const ClsJsonBase& original);

  // Leaves the document: the view stands on nothing until it is loaded again, or given a new empty
  // document when it is next used.
  void detach();

  // Makes the container hold what `value` holds. The view must be locked.
  void replaceContent(JsonValue value, DataBuffer source);
  bool isBelowRoot() const;

  // New views of the same document, which must be locked. Null gives null.
  Ref<ClsJsonObject> viewOf(JsonObject* object) const;
  Ref<ClsJsonArray> viewOf(JsonArray* array) const;
  JsonObject* documentRoot() const { return m_doc->root.asObject(); }

  // Before a view is made of a child of `parent`, under the document's lock.
  void beforeViewOfChild(JsonContainer& parent) const { parent.beforeViewOfChild(m_doc->viewsOfChildren); }

  JsonEmitParams emitParams() const;
  std::optional<std::string> emit(const JsonEmitParams& params, LogBase& log);
  std::optional<std::string> textAt(int index) const;

  // How a text is read as something else. No text is 0 or false.
  static int asInt(const std::optional<std::string>& text);
  static bool readsAs(const std::optional<std::string>& text, std::string_view word);

  // Nothing, with a log line, for a text that would not be one value.
  static std::optional<JsonValue> numberValue(std::string_view number, LogBase& log);

  // Whether the argument of a public Load is a file's name instead of JSON that opens with `bracket`.
  static bool namesFile(std::string_view text, char bracket);

  // The JSON text of a file's bytes. UTF-16 and UTF-32 under their byte-order marks are converted, and
  // nothing when they are not whole text, the log naming the offset of the first byte that is no part of a
  // character; other bytes go to the parser as they are, less a UTF-8 mark, so that a byte that is not
  // UTF-8 is refused with its offset wherever it stands.
  static std::optional<DataBuffer> jsonTextOfFile(DataBuffer bytes, LogBase& log);

private:
  void attach(Ref<JsonDoc> doc, JsonContainer& container);
  bool setAt(int index, std::optional<JsonValue> value);

  const bool m_isObject;
  Ref<JsonDoc> m_doc;
  JsonContainer* m_container = nullptr;  // Pinned, and set whenever there is a document.
  std::atomic<bool> m_emitCompact = true;
  std::atomic<bool> m_emitCrLf = true;
  std::atomic<size_t> m_loadedSize = 0;
};

}  // namespace quorvan
