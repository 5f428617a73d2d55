#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace quorvan::ppmd {

// An offset into the model's memory. 0 is none.
using Address = uint32_t;

// The model's one block of memory: the text seen so far grows from the bottom, and above it lie blocks of 1
// to 128 units. The moment at which it runs out decides what is coded, so every choice here is part of the
// format. An allocation that fails gives 0.
class SubAllocator {
public:
  static constexpr uint32_t unitSize = 12;

  explicit SubAllocator(uint32_t size);

  void reset();
  uint32_t size() const { return m_size; }
  uint32_t usedSize() const;

  template <class T>
  T* at(Address address) const {
    return reinterpret_cast<T*>(m_memory.get() + address);
  }
  Address addressOf(const void* object) const {
    return static_cast<Address>(static_cast<const uint8_t*>(object) - m_memory.get());
  }

  // False once the text has met the units.
  bool appendText(uint8_t symbol) {
    m_memory[m_textEnd++] = symbol;
    return m_textEnd < m_unitsStart;
  }
  void takeBackText() { --m_textEnd; }
  void clearText(bool keepsOne = false) { m_textEnd = firstAddress + keepsOne; }
  Address textEnd() const { return m_textEnd; }
  bool isUnit(Address address) const { return address >= m_unitsStart; }
  bool isFree(Address unit) const { return block(unit).stamp == freeStamp; }

  Address allocateContext();
  Address allocate(unsigned units);
  Address growByOne(Address block, unsigned units);
  Address shrink(Address block, unsigned units, unsigned newUnits);
  void release(Address block, unsigned units);

  // For pruning, which tries to win the lowest units back for the text.
  void releaseUnit(Address unit);
  Address moveUp(Address block, unsigned units);
  void expandTextArea();
  void glueAtNextShortage() { m_glueCountdown = 0; }
  // A frozen model puts gluing off by one shortage whenever an even number of blocks of two units is free.
  void postponeGlue() { m_glueCountdown += m_freeCounts[1] % 2 == 0; }

  static constexpr unsigned classCount = 38;

private:
  static constexpr Address firstAddress = 4;
  static constexpr uint32_t freeStamp = UINT32_MAX;  // No context and no state starts so.

  struct __attribute__((may_alias)) FreeBlock {
    uint32_t stamp;
    Address next;
    uint32_t units;
  };

  FreeBlock& block(Address address) const { return *at<FreeBlock>(address); }
  void push(Address address, unsigned sizeClass);
  Address pop(unsigned sizeClass);
  void pushAnySize(Address address, unsigned units);
  void split(Address address, unsigned sizeClass, unsigned keptClass);
  Address allocateInShortage(unsigned sizeClass);
  void glueFreeBlocks();
  void fenceGap();
  void copyUnits(Address from, Address to, unsigned units);

  uint32_t m_size;
  std::unique_ptr<uint8_t[]> m_memory;
  Address m_textEnd = 0;
  Address m_unitsStart = 0;
  Address m_gapStart = 0;  // What was never used: lists of states take from its start, contexts from its end.
  Address m_gapEnd = 0;
  uint32_t m_glueCountdown = 0;
  std::array<Address, classCount> m_freeLists{};
  std::array<uint32_t, classCount> m_freeCounts{};
};

}  // namespace quorvan::ppmd
