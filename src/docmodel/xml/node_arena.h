#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

// The memory of one parse. Its elements and their text are cut from a few large blocks, which go back to the
// system together when the last of those elements is deleted; allocating and freeing them one by one took
// most of the time of a load. An element that outlives its document keeps the whole arena.
class NodeArena {
public:
  // The caller holds the first reference. The size of the text guides the size of the blocks.
  static NodeArena* create(size_t textSize);

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Only one thread may allocate, and only while it holds a reference.
  void* allocate(size_t size, size_t alignment);
  char* allocateText(size_t size) { return static_cast<char*>(allocate(size, 1)); }

  // Lengthens the text that was allocated last, if it ends at `text` + `oldSize`.
  bool extendText(const char* text, size_t oldSize, size_t newSize);

  // A text that lives as long as the arena, such as a tag that many elements share.
  const std::string& keep(std::string text) { return m_texts.emplace_back(std::move(text)); }

  void addRef() { m_users.fetch_add(1, std::memory_order_relaxed); }

  void release() {
    if (m_users.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

private:
  explicit NodeArena(size_t blockSize) : m_blockSize{blockSize} {}
  ~NodeArena();

  void addBlock(size_t atLeast);

  std::vector<void*> m_blocks;
  std::deque<std::string> m_texts;
  char* m_next = nullptr;
  char* m_end = nullptr;
  size_t m_blockSize;
  std::atomic<size_t> m_users{1};
};

}  // namespace quorvan
