#include "core/data_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <utility>

#include "platform/huge_pages.h"

namespace quorvan {
namespace {

constexpr size_t smallestBlock = 64;
constexpr size_t largestBlock = PTRDIFF_MAX;

thread_local ResultMemory* resultMemory = nullptr;

}  // namespace

ResultMemory::Scope::Scope(ResultMemory* memory) : m_outer{std::exchange(resultMemory, memory)} {}

ResultMemory::Scope::~Scope() {
  resultMemory = m_outer;
}

DataBuffer DataBuffer::forResult(const void* object, size_t capacity) {
  DataBuffer buffer;
  if (uint8_t* const memory = resultMemory ? resultMemory->lend(object, capacity) : nullptr) {
    buffer.m_data = memory;
    buffer.m_capacity = capacity;
    buffer.m_lent = true;
  }
  return buffer;
}

DataBuffer::DataBuffer(const DataBuffer& other) : m_secure{other.m_secure} {
  append(other);
}

DataBuffer& DataBuffer::operator=(DataBuffer other) noexcept {
  other.m_secure |= m_secure;
  swapWith(other);
  return *this;
}

DataBuffer DataBuffer::secure() {
  DataBuffer buffer;
  buffer.setSecure();
  return buffer;
}

std::optional<ByteView> DataBuffer::chunk(size_t offset, size_t count) const {
  if (offset >= m_size) return std::nullopt;
  return view().subspan(offset, std::min(count, m_size - offset));
}

void DataBuffer::append(ByteView bytes) {
  if (bytes.empty()) return;

  // Growing may move the bytes if they are our own.
  const bool ours = std::less_equal<>{}(begin(), bytes.data()) && std::less<>{}(bytes.data(), end());
  const size_t offset = ours ? bytes.data() - m_data : 0;
  uint8_t* const to = extend(bytes.size()).data();
  std::memmove(to, ours ? m_data + offset : bytes.data(), bytes.size());
}

void DataBuffer::insertAt(size_t index, ByteView bytes) {
  if (bytes.empty()) return;

  const size_t oldSize = m_size;
  append(bytes);
  std::rotate(begin() + std::min(index, oldSize), begin() + oldSize, end());
}

void DataBuffer::appendCharN(uint8_t byte, size_t count) {
  if (count > 0) std::memset(extend(count).data(), byte, count);
}

void DataBuffer::resize(size_t size) {
  if (size > m_size) return appendCharN(0, size - m_size);
  m_size = size;
}

bool DataBuffer::restoreHead(ByteView bytes) {
  const size_t count = bytes.size();
  if (count == 0) return true;
  if (m_borrowed || m_secure || m_lent || count > m_removedHead) return false;
  if (!std::equal(bytes.begin(), bytes.end(), m_data - count)) return false;
  m_data -= count;
  m_size += count;
  m_capacity += count;
  m_removedHead -= count;
  return true;
}

void DataBuffer::removeHead(size_t count) {
  if (count >= m_size) return clear();
  if (m_borrowed) return borrowData(view().subspan(count));

  if (m_secure) secureWipe(m_data, count);
  m_data += count;
  m_size -= count;
  m_capacity -= count;
  m_removedHead += count;
}

void DataBuffer::removeChunk(size_t offset, size_t count) {
  const auto removed = chunk(offset, count);
  if (!removed) return;
  if (offset == 0) return removeHead(count);

  ownData();
  copyBytes(view().subspan(offset + removed->size()), m_data + offset);
  m_size -= removed->size();
}

void DataBuffer::ensureBuffer(size_t capacity) {
  if (capacity > m_capacity) reallocate(capacity);
}

void DataBuffer::clear() {
  if (m_borrowed) return clearWithDeallocate();
  if (m_secure) secureWipe(m_data, m_size);
  m_size = 0;
  reclaimHead();
}

void DataBuffer::clearWithDeallocate() {
  if (!m_borrowed && !m_lent) {
    if (m_secure) secureWipe(m_data - m_removedHead, m_removedHead + m_capacity);
    std::free(m_data - m_removedHead);
  }
  m_data = nullptr;
  m_size = m_capacity = m_removedHead = 0;
  m_borrowed = m_lent = false;
}

void DataBuffer::secureClear() {
  clear();
  secureWipe(m_data, m_capacity);
}

void DataBuffer::borrowData(ByteView bytes) {
  clearWithDeallocate();
  m_data = const_cast<uint8_t*>(bytes.data());
  m_size = m_capacity = bytes.size();
  m_borrowed = true;
}

void DataBuffer::swapWith(DataBuffer& other) noexcept {
  std::swap(m_data, other.m_data);
  std::swap(m_size, other.m_size);
  std::swap(m_capacity, other.m_capacity);
  std::swap(m_removedHead, other.m_removedHead);
  std::swap(m_borrowed, other.m_borrowed);
  std::swap(m_lent, other.m_lent);
  std::swap(m_secure, other.m_secure);
}

void DataBuffer::reverseUnits(size_t unitSize) {
  ownData();
  for (size_t at = 0; at < m_size; at += unitSize)
    std::reverse(m_data + at, m_data + std::min(at + unitSize, m_size));
}

void DataBuffer::ownData() {
  if (m_borrowed) expandBuffer(0);
}

void DataBuffer::reclaimHead() {
  if (m_removedHead == 0) return;

  copyBytes(view(), m_data - m_removedHead);
  m_data -= m_removedHead;
  m_capacity += std::exchange(m_removedHead, 0);
}

void DataBuffer::expandBuffer(size_t count) {
  if (count > largestBlock - m_size) throw std::bad_alloc{};
  reallocate(std::max({m_size + count, m_size + m_size / 2, smallestBlock}));
}

void DataBuffer::reallocate(size_t capacity) {
  reclaimHead();
  if (!m_borrowed && capacity <= m_capacity) return;

  // realloc can move a large block without copying it, but would leave a secret behind.
  const bool copy = m_borrowed || m_lent || m_secure;
  auto* const block = static_cast<uint8_t*>(std::realloc(copy ? nullptr : m_data, capacity));
  if (!block) throw std::bad_alloc{};
  platform::preferHugePages(block, capacity);

  if (copy) {
    const size_t size = m_size;
    copyBytes(view(), block);
    clearWithDeallocate();
    m_size = size;
  }
  m_data = block;
  m_capacity = capacity;
}

}  // namespace quorvan
