/*
 * Stores text either in a heap buffer of its own or as a pointer into the arena of a parse, told
 * apart by a capacity above zero. Assigning and appending reuse an owned buffer that has room and
 * otherwise move the text to a new one, leaving arena bytes alone. Text grows inside the arena
 * only through appendIn.
 */
#include "docmodel/xml/node_text.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/bytes.h"
#include "docmodel/xml/node_arena.h"

namespace quorvan {

void NodeText::release() {
  if (owned()) ::operator delete(m_data);
}

// The old bytes are freed only after the new ones are written, because `first` or `second` may lie in them.
void NodeText::replaceBuffer(size_t capacity, std::string_view first, std::string_view second) {
  char* const buffer = static_cast<char*>(::operator new(capacity));
  if (!first.empty()) std::memcpy(buffer, first.data(), first.size());
  if (!second.empty()) std::memcpy(buffer + first.size(), second.data(), second.size());
  release();
  m_data = buffer;
  m_size = first.size() + second.size();
  m_capacity = capacity;
}

void NodeText::assign(std::string_view text) {
  if (owned() && text.size() <= m_capacity) {
    if (!text.empty()) std::memmove(m_data, text.data(), text.size());
    m_size = text.size();
  } else if (text.empty()) {
    release();
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
  } else {
    replaceBuffer(text.size(), text, {});
  }
}

void NodeText::append(std::string_view text) {
  if (text.empty()) return;
  if (owned() && text.size() <= m_capacity - m_size) {
    std::memmove(m_data + m_size, text.data(), text.size());
    m_size += text.size();
  } else {
    // Doubling keeps repeated appends cheap: a full buffer of 8 bytes that gets one more grows to
    // 16. Text from an arena has capacity 0 and gets exactly the size it needs.
    replaceBuffer(std::max(m_size + text.size(), m_capacity * 2), view(), text);
  }
}

void NodeText::appendIn(NodeArena& arena, std::string_view text) {
  if (text.empty()) return;
  if (owned()) return append(text);

  if (m_data && arena.extendText(m_data, m_size, m_size + text.size())) {
    std::memcpy(m_data + m_size, text.data(), text.size());
  } else {
    char* const bytes = arena.allocateText(m_size + text.size());
    if (m_size) std::memcpy(bytes, m_data, m_size);
    std::memcpy(bytes + m_size, text.data(), text.size());
    m_data = bytes;
  }
  m_size += text.size();
}

void NodeText::wipe() {
  if (m_data) secureWipe(m_data, owned() ? m_capacity : m_size);
  m_size = 0;
}

void NodeText::keep(std::string_view part) {
  // An owned text is moved to the front of its buffer, because m_data must remain the address that
  // release frees. Arena text can simply point at the part.
  if (owned()) return assign(part);
  m_data = const_cast<char*>(part.data());
  m_size = part.size();
}

}  // namespace quorvan
