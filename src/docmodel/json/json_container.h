#pragma once

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "docmodel/json/json_value.h"

namespace quorvan {

// What objects and arrays have in common: an ordered list of values. Nothing here recurses, so depth costs no
// stack, but for the sweep of small arrays back to their text, whose depth their kilobyte of text bounds.
// Wherever a position is inserted at, one past the end appends. What the views of children made in one
// document have counted (see JsonContainer::beforeViewOfChild).
struct JsonViewCount {
  uint32_t made = 0;
  // The count at the latest sweep of each scale of parent: scale s takes those that sweep every 256 << s
  // views, so that the sweeps of small parents do not put off those of a large one.
  std::array<uint32_t, 32> sweptAt{};
};

class JsonContainer {
public:
  static constexpr size_t endIndex = SIZE_MAX;

  JsonContainer(const JsonContainer&) = delete;
  JsonContainer& operator=(const JsonContainer&) = delete;

  bool isObject() const { return m_isObject; }

  size_t size() const { return m_isObject ? m_slots.size() / 2 : m_slots.size(); }

  // Null when the index is out of range. What is lent here may be changed, so a container read from its text
  // no longer goes back to it; readers take the const form.
  JsonValue* valueAt(size_t index) {
    changed();
    return index < size() ? &m_slots[valueSlot(index)] : nullptr;
  }

  const JsonValue* valueAt(size_t index) const {
    return index < size() ? &m_slots[valueSlot(index)] : nullptr;
  }

  // Each is false, and changes nothing, when an index is out of range.
  bool deleteAt(size_t index);
  bool swap(size_t first, size_t second);
  bool move(size_t from, size_t to);

  void clear();

  // Moves the members or elements of a container of the same kind to the end of this one: into this one's
  // room, or with this one's values put before them in the source's room when it has that much (see clone).
  void appendAll(JsonContainer& source);

  // The parser's way in: the values of an array, or the names and values of an object in turn.
  void appendSlots(std::span<JsonValue> slots);

  // The same for a container that is empty, which takes over the room of `slots` rather than copy them.
  void adoptSlots(std::vector<JsonValue>&& slots);

  // A deep copy that borrows nothing. What is still unread here stays so. The copy has room for `room` more
  // values, as many as appendAll puts before them.
  JsonValue clone(size_t room = 0) const;

  // The first object that has a member of this name: this one, or one below it in depth-first order. A small
  // container that the document keeps as its text is searched aside and read in place only when it holds the
  // object, so that a search changes nothing and costs no container for each one that it passes.
  JsonObject* findObjectWithMember(std::string_view name);

  // An object that was never filled or emptied is written "{}" even in the indented form.
  bool isPristine() const { return m_pristine; }

  // A pinned container outlives its removal from the document as an empty shell, which tells its views that
  // it is gone.
  void pin() { ++m_pins; }

  void unpin();

  bool isGone() const { return m_gone; }

  // Before a view is made of one of the children, `views` counting such views in the document: an array
  // read from its text for a view is kept while a view holds it, and once as many views have been made as
  // would weigh on the document beside its text, the children that no view holds and nothing has changed go
  // back to their text, with the arrays below them that can (so those read for views inside a child go
  // too). A document of many small arrays looked into one after another, at any depth, then keeps their
  // bytes, not an array each; what they hold reads the same when they are next looked into.
  void beforeViewOfChild(JsonViewCount& views);

protected:
  explicit JsonContainer(bool isObject);
  ~JsonContainer();

  size_t stride() const { return m_isObject ? 2 : 1; }

  size_t valueSlot(size_t index) const { return m_isObject ? 2 * index + 1 : index; }

  class NameIndex;

  std::vector<JsonValue> m_slots;
  // An object's index of its names, once it is searched often enough; the text that a small array was read
  // from, until it changes (its length is kept by the value that holds it).
  union Extra {
    NameIndex* nameIndex;
    const char* readFrom;
  };
  mutable Extra m_extra{.nameIndex = nullptr};
  mutable uint8_t m_unindexedLookups = 0;
  bool m_pristine = true;

  void dropNameIndex();

  // Whatever changes the container or may change a value in it.
  void changed() {
    if (!m_isObject) m_extra.readFrom = nullptr;
  }

private:
  friend class JsonValue;

  static void discard(JsonContainer* top);
  // Puts the array in `slot` back to its text where it and all below it can go; true when the slot holds
  // no container any more.
  static bool putBack(JsonValue& slot);
  JsonObject* findObjectWithMember(std::string_view name, bool readsAside);
  void deleteIfUnused();

  const bool m_isObject;
  bool m_gone = false;
  uint32_t m_pins = 0;
};

class JsonArray final : public JsonContainer {
public:
  JsonArray() : JsonContainer{false} {}

  JsonValue& insert(size_t index, JsonValue value);

  JsonValue& append(JsonValue value) { return insert(endIndex, std::move(value)); }

  std::span<const JsonValue> elements() const { return m_slots; }
};

// Members keep their order, and names may repeat. Names are given as plain text and stored escaped; a lookup
// finds the first member whose decoded name, or whose name as written, is the given one.
class JsonObject final : public JsonContainer {
public:
  JsonObject() : JsonContainer{true} {}

  JsonValue& insert(size_t index, std::string_view name, JsonValue value);

  JsonValue& append(std::string_view name, JsonValue value) {
    return insert(endIndex, name, std::move(value));
  }

  // Replaces the value of the first member of this name, or appends a member.
  JsonValue& set(std::string_view name, JsonValue value);

  std::optional<size_t> indexOf(std::string_view name) const;

  JsonValue* find(std::string_view name) { return valueAt(indexOf(name).value_or(endIndex)); }

  const JsonValue* find(std::string_view name) const { return valueAt(indexOf(name).value_or(endIndex)); }

  // The text of a member's value (see JsonValue::text).
  std::optional<std::string> textOf(std::string_view name) const;

  // The name of a member that exists, as a string value.
  const JsonValue& nameAt(size_t index) const { return m_slots[2 * index]; }

  bool renameAt(size_t index, std::string_view name);

private:
  std::optional<size_t> scanFor(std::string_view name) const;
};

}  // namespace quorvan
