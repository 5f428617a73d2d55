#include "docmodel/xml/node_arena.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>

#include "platform/huge_pages.h"

namespace quorvan {

namespace {

constexpr size_t minBlockSize = 1 << 10;
constexpr size_t maxBlockSize = 64 << 20;

// A loaded document takes about four times its text. A small one thus stays small, and a dense one grows the
// blocks.
constexpr size_t bytesPerTextByte = 4;

}  // namespace

NodeArena* NodeArena::create(size_t textSize) {
  const size_t wanted =
      textSize > maxBlockSize / bytesPerTextByte ? maxBlockSize : textSize * bytesPerTextByte;
  return new NodeArena{std::clamp(std::bit_ceil(wanted), minBlockSize, maxBlockSize)};
}

NodeArena::~NodeArena() {
  for (void* block : m_blocks) ::operator delete(block);
}

void NodeArena::addBlock(size_t atLeast) {
  // Each block is twice the last, so that a document that outgrows the guess takes few of them.
  const size_t size = std::max(atLeast, m_blockSize);
  m_blockSize = std::min(m_blockSize * 2, maxBlockSize);

  m_blocks.reserve(m_blocks.size() + 1);
  char* block = static_cast<char*>(::operator new(size));
  platform::preferHugePages(block, size);
  m_blocks.push_back(block);
  m_next = block;
  m_end = block + size;
}

void* NodeArena::allocate(size_t size, size_t alignment) {
  for (;;) {
    if (m_next) {
      const size_t padding = (alignment - reinterpret_cast<uintptr_t>(m_next) % alignment) % alignment;
      const auto room = static_cast<size_t>(m_end - m_next);
      if (padding <= room && size <= room - padding) {
        char* const start = m_next + padding;
        m_next = start + size;
        return start;
      }
    }
    addBlock(size + alignment);
  }
}

bool NodeArena::extendText(const char* text, size_t oldSize, size_t newSize) {
  if (text + oldSize != m_next || newSize - oldSize > static_cast<size_t>(m_end - m_next)) return false;
  m_next += newSize - oldSize;
  return true;
}

}  // namespace quorvan
