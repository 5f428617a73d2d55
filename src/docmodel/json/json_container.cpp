#include "docmodel/json/json_container.h"

#include <algorithm>
#include <bit>
#include <forward_list>
#include <unordered_map>
#include <utility>

#include "docmodel/json/json_parser.h"

namespace quorvan {

namespace {

// An index pays only on an object of some size that is searched several times between changes.
constexpr size_t minIndexedMembers = 24;
constexpr uint8_t lookupsBeforeIndexing = 16;

bool hasEscapes(const JsonValue& name) {
  return name.source().find('\\') != std::string_view::npos;
}

JsonValue emptyLike(const JsonContainer& container) {
  return container.isObject() ? JsonValue::object() : JsonValue::array();
}

}  // namespace

// Both spellings of every name of a large object, each with the position where it first occurs.
class JsonContainer::NameIndex {
public:
  void add(const JsonValue& name, size_t index) {
    m_positions.try_emplace(name.source(), index);
    if (hasEscapes(name)) m_positions.try_emplace(m_decodedNames.emplace_front(name.text()), index);
  }

  std::optional<size_t> find(std::string_view name) const {
    const auto found = m_positions.find(name);
    if (found == m_positions.end()) return std::nullopt;
    return found->second;
  }

private:
  std::unordered_map<std::string_view, size_t> m_positions;
  std::forward_list<std::string> m_decodedNames;
};

JsonContainer::JsonContainer(bool isObject) : m_isObject{isObject} {}

JsonContainer::~JsonContainer() {
  if (m_isObject) delete m_extra.nameIndex;
}

void JsonContainer::discard(JsonContainer* top) {
  std::vector<JsonContainer*> pending;

  for (JsonContainer* container = top;;) {
    // An unread container borrows its text and is dropped without being read.
    for (JsonValue& slot : container->m_slots) {
      if (!slot.heldContainer()) continue;
      pending.push_back(slot.heldContainer());
      slot.forget();
    }
    container->clear();
    container->m_gone = true;
    container->deleteIfUnused();

    if (pending.empty()) return;
    container = pending.back();
    pending.pop_back();
  }
}

void JsonContainer::unpin() {
  --m_pins;
  deleteIfUnused();
}

void JsonContainer::deleteIfUnused() {
  if (!m_gone || m_pins > 0) return;

  if (m_isObject) {
    delete static_cast<JsonObject*>(this);
  } else {
    delete static_cast<JsonArray*>(this);
  }
}

void JsonContainer::dropNameIndex() {
  if (m_isObject) delete std::exchange(m_extra.nameIndex, nullptr);
  m_unindexedLookups = 0;
  changed();
}

void JsonContainer::beforeViewOfChild(JsonViewCount& views) {
  // Each view made pays for a 256th of a sweep at most, so the sweeps cost a constant for each view.
  constexpr size_t kFewViews = 256;
  const size_t every = std::max(kFewViews, m_slots.size() / 256);
  const size_t scale = std::min<size_t>(std::bit_width(every / kFewViews) - 1, views.sweptAt.size() - 1);
  ++views.made;
  if (views.made - views.sweptAt[scale] < every) return;
  views.sweptAt[scale] = views.made;
  for (JsonValue& slot : m_slots) static_cast<void>(putBack(slot));
}

bool JsonContainer::putBack(JsonValue& slot) {
  JsonContainer* child = slot.heldContainer();
  if (!child) return true;
  if (child->m_isObject || !child->m_extra.readFrom || child->m_gone) return false;
  // Every array below is tried, even once one of them has to stay.
  bool holds = false;
  for (JsonValue& value : child->m_slots) holds = !putBack(value) || holds;
  if (holds || child->m_pins > 0) return false;
  // The old value dies with its container once the new one stands in the slot.
  slot = JsonValue::unread({child->m_extra.readFrom, slot.m_shape.size});
  return true;
}

bool JsonContainer::deleteAt(size_t index) {
  if (index >= size()) return false;

  dropNameIndex();
  const auto position = m_slots.begin() + static_cast<ptrdiff_t>(index * stride());
  m_slots.erase(position, position + static_cast<ptrdiff_t>(stride()));
  return true;
}

bool JsonContainer::swap(size_t first, size_t second) {
  if (first >= size() || second >= size()) return false;

  dropNameIndex();
  for (size_t i = 0; i < stride(); ++i)
    std::swap(m_slots[first * stride() + i], m_slots[second * stride() + i]);
  return true;
}

bool JsonContainer::move(size_t from, size_t to) {
  if (from >= size() || to >= size()) return false;

  dropNameIndex();
  const auto at = [this](size_t index) { return m_slots.data() + index * stride(); };
  if (from < to) {
    std::rotate(at(from), at(from + 1), at(to + 1));
  } else {
    std::rotate(at(to), at(from), at(from + 1));
  }
  return true;
}

void JsonContainer::clear() {
  dropNameIndex();
  m_slots = std::vector<JsonValue>{};
  m_pristine = false;
}

void JsonContainer::appendAll(JsonContainer& source) {
  // The container takes the room of the source's values, so that they are not held twice at once.
  std::vector<JsonValue>& slots = source.m_slots;
  if (!m_slots.empty() && !slots.empty() && slots.capacity() >= m_slots.size() + slots.size()) {
    slots.insert(slots.begin(), std::move_iterator{m_slots.begin()}, std::move_iterator{m_slots.end()});
    m_slots.clear();
  }
  adoptSlots(std::move(slots));
  source.clear();
}

void JsonContainer::appendSlots(std::span<JsonValue> slots) {
  if (slots.empty()) return;

  dropNameIndex();
  m_slots.insert(m_slots.end(), std::move_iterator{slots.begin()}, std::move_iterator{slots.end()});
  m_pristine = false;
}

void JsonContainer::adoptSlots(std::vector<JsonValue>&& slots) {
  if (!m_slots.empty()) {
    appendSlots(slots);
    return;
  }
  if (slots.empty()) return;

  dropNameIndex();
  m_slots = std::move(slots);
  // Room that the parser's stack grew for an earlier, larger container is not kept for the document's life.
  if (m_slots.capacity() > 2 * m_slots.size()) m_slots.shrink_to_fit();
  m_pristine = false;
}

JsonValue JsonContainer::clone(size_t room) const {
  JsonValue top = emptyLike(*this);
  top.asContainer()->m_slots.reserve(m_slots.size() + room * stride());
  std::vector<std::pair<const JsonContainer*, JsonContainer*>> pending{{this, top.asContainer()}};

  while (!pending.empty()) {
    const auto [original, copy] = pending.back();
    pending.pop_back();

    copy->m_pristine = original->m_slots.empty();
    copy->m_slots.reserve(original->m_slots.size());
    for (const JsonValue& slot : original->m_slots) {
      // A container that the document keeps as its text is copied as its text (JsonValue::clone), so that
      // neither the original nor the copy reads it.
      const JsonContainer* nested = slot.heldContainer();
      const JsonValue& added = copy->m_slots.emplace_back(nested ? emptyLike(*nested) : slot.clone());
      if (nested) pending.emplace_back(nested, added.asContainer());
    }
  }
  return top;
}

JsonObject* JsonContainer::findObjectWithMember(std::string_view name) {
  return findObjectWithMember(name, true);
}

JsonObject* JsonContainer::findObjectWithMember(std::string_view name, bool readsAside) {
  std::vector<JsonContainer*> pending{this};

  while (!pending.empty()) {
    JsonContainer* container = pending.back();
    pending.pop_back();

    JsonObject* object = container->m_isObject ? static_cast<JsonObject*>(container) : nullptr;
    if (object && std::as_const(*object).find(name)) return object;

    for (size_t i = container->size(); i-- > 0;) {
      const JsonValue& value = *std::as_const(*container).valueAt(i);
      if (const std::string_view unread = value.unreadSource();
          readsAside && !unread.empty() && unread.size() <= JsonReadAside::kMaxBytes &&
          !readUnreadContainer(unread).asContainer()->findObjectWithMember(name, false)) {
        continue;
      }
      if (JsonContainer* nested = value.asContainer()) pending.push_back(nested);
    }
  }
  return nullptr;
}

JsonValue& JsonArray::insert(size_t index, JsonValue value) {
  changed();
  return *m_slots.insert(m_slots.begin() + static_cast<ptrdiff_t>(std::min(index, size())), std::move(value));
}

JsonValue& JsonObject::insert(size_t index, std::string_view name, JsonValue value) {
  if (index < size()) dropNameIndex();
  changed();
  index = std::min(index, size());

  JsonValue member[] = {JsonValue::string(name), std::move(value)};
  m_slots.insert(m_slots.begin() + static_cast<ptrdiff_t>(2 * index), std::move_iterator{std::begin(member)},
                 std::move_iterator{std::end(member)});
  m_pristine = false;

  if (m_extra.nameIndex) m_extra.nameIndex->add(nameAt(index), index);
  return *valueAt(index);
}

JsonValue& JsonObject::set(std::string_view name, JsonValue value) {
  if (JsonValue* existing = find(name)) return *existing = std::move(value);
  return append(name, std::move(value));
}

std::optional<size_t> JsonObject::indexOf(std::string_view name) const {
  if (!m_extra.nameIndex) {
    if (size() < minIndexedMembers || m_unindexedLookups++ < lookupsBeforeIndexing) return scanFor(name);

    auto index = std::make_unique<NameIndex>();
    for (size_t i = 0; i < size(); ++i) index->add(nameAt(i), i);
    m_extra.nameIndex = index.release();
  }
  return m_extra.nameIndex->find(name);
}

std::optional<size_t> JsonObject::scanFor(std::string_view name) const {
  for (size_t i = 0; i < size(); ++i) {
    const JsonValue& stored = nameAt(i);
    if (stored.source() == name) return i;

    // Decoding only ever shortens a name.
    if (stored.source().size() > name.size() && hasEscapes(stored) && stored.text() == name) return i;
  }
  return std::nullopt;
}

std::optional<std::string> JsonObject::textOf(std::string_view name) const {
  const JsonValue* value = find(name);
  if (!value) return std::nullopt;
  return value->text();
}

bool JsonObject::renameAt(size_t index, std::string_view name) {
  if (index >= size()) return false;

  dropNameIndex();
  m_slots[2 * index] = JsonValue::string(name);
  return true;
}

}  // namespace quorvan
