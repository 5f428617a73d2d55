#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "core/hash_map.h"

namespace quorvan {

// Strings in order that can also tell at once whether they include a given one. The index for that is made
// when it is first needed.
//
// The strings' bytes lie side by side in blocks that never move, and each string is a pointer and a length
// into them, so that a list of a million short strings costs about their bytes and 16 more each, not a heap
// block each, and a long string, such as a message, has a block of its own and is never copied as the list
// grows. A string that is replaced or erased leaves its bytes behind until they are more than those still
// held, when the blocks are packed again.
class StringList {
public:
  class Iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const StringList* list, size_t index) : m_list{list}, m_index{index} {}
    std::string_view operator*() const { return (*m_list)[m_index]; }
    Iterator& operator++() { return ++m_index, *this; }
    Iterator operator++(int) { return Iterator{m_list, m_index++}; }
    bool operator==(const Iterator& other) const { return m_index == other.m_index; }

  private:
    const StringList* m_list = nullptr;
    size_t m_index = 0;
  };

  size_t size() const { return m_entries.size(); }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
  std::string_view operator[](size_t index) const { return m_entries[index]; }

  bool contains(std::string_view text) const;

  void insert(size_t index, std::string_view text);
  void replace(size_t index, std::string_view text);
  void erase(size_t index);

  // Changes to many strings at once.
  void clear();
  void eraseIf(const std::function<bool(std::string_view)>& unwanted);
  void sort(bool ascending);
  void transform(const std::function<std::string(std::string_view)>& change);

private:
  using Entry = std::string_view;

  Entry store(std::string_view text);
  void release(const Entry& entry);
  void pack();
  void count(std::string_view text);
  void uncount(std::string_view text);

  std::deque<std::unique_ptr<char[]>> m_blocks;
  size_t m_room = 0;  // what the last block has left
  size_t m_held = 0;  // the bytes of every block
  size_t m_dead = 0;  // the bytes that no entry refers to any more
  std::deque<Entry> m_entries;
  mutable std::optional<TextMap<size_t>> m_counts;
};

}  // namespace quorvan
