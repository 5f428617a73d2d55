#pragma once

#include <string_view>
#include <utility>

namespace quorvan {

class NodeArena;

// The stored content of an element: bytes of its own, or bytes in the arena of the parse that made the
// element, which the element keeps alive. A copy always has bytes of its own.
class NodeText {
public:
  NodeText() = default;

  NodeText(const NodeText& other) { assign(other.view()); }

  NodeText& operator=(const NodeText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }

  ~NodeText() { release(); }

  std::string_view view() const { return {m_data, m_size}; }

  operator std::string_view() const { return view(); }

  bool empty() const { return m_size == 0; }

  size_t size() const { return m_size; }

  // For overwriting in place.
  char* data() { return m_data; }

  // `text` may lie in this one.
  void assign(std::string_view text);
  void append(std::string_view text);
  void clear() { m_size = 0; }

  // Overwrites the bytes, also beyond the current size, and empties the text.
  void wipe();

  // Takes bytes of its own, which a text must have before it moves to an element of another arena.
  void own() {
    if (!owned()) assign(view());
  }

  void swap(NodeText& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
  }

  // For the parser. A text that has no bytes of its own grows in the arena.
  void appendIn(NodeArena& arena, std::string_view text);

  // Keeps the part of the text that `part` shows.
  void keep(std::string_view part);

private:
  bool owned() const { return m_capacity > 0; }

  void release();
  void replaceBuffer(size_t capacity, std::string_view first, std::string_view second);

  char* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;  // Zero for bytes in an arena.
};

}  // namespace quorvan
