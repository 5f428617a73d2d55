/*
 * Hands out blocks of 12-byte units from one buffer and takes them back, naming them by offset. A
 * request for a list of states tries the free list of its size class, then the unused gap; a
 * context tries the gap first. After that, allocateInShortage merges free blocks, cuts up a larger
 * one, or moves m_unitsStart down towards the text. Free blocks keep their stamp, link and size in
 * their own bytes, which lets neighbours be recognised by address. reset has to run before the
 * first allocation.
 */
#include "compress/ppmd/sub_allocator.h"

#include <cstring>
#include <utility>

namespace quorvan::ppmd {
namespace {

constexpr unsigned maxUnits = 128;

// 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, and on in steps of 4.
constexpr auto unitsOfClass = [] {
  std::array<uint8_t, SubAllocator::classCount> units{};
  for (unsigned i = 0, total = 0; i < units.size(); ++i) units[i] = total += i < 12 ? i / 4 + 1 : 4;
  return units;
}();

// The smallest class that holds so many.
constexpr auto classOfUnits = [] {
  std::array<uint8_t, maxUnits + 1> classes{};
  for (unsigned units = 1, i = 0; units <= maxUnits; ++units) classes[units] = i += unitsOfClass[i] < units;
  return classes;
}();

constexpr uint32_t bytesOfClass(unsigned sizeClass) {
  return unitsOfClass[sizeClass] * SubAllocator::unitSize;
}

}  // namespace

// The extra bytes at the bottom keep offset 0 from ever naming a block.
SubAllocator::SubAllocator(uint32_t size) : m_size{size}, m_memory{new uint8_t[firstAddress + size]} {}

void SubAllocator::reset() {
  m_freeLists = {};
  m_freeCounts = {};
  m_glueCountdown = 0;
  m_textEnd = firstAddress;
  m_gapEnd = firstAddress + m_size;
  // Seven eighths go to the units, rounded down to whole ones, and the text gets the rest: of
  // 1048576 bytes, 917448 and 131128.
  m_gapStart = m_unitsStart = m_gapEnd - m_size / 8 / unitSize * 7 * unitSize;
}

uint32_t SubAllocator::usedSize() const {
  uint32_t used = m_size - (m_gapEnd - m_gapStart) - (m_unitsStart - m_textEnd);
  for (unsigned i = 0; i < classCount; ++i) used -= m_freeCounts[i] * bytesOfClass(i);
  return used;
}

void SubAllocator::push(Address address, unsigned sizeClass) {
  // Overwrites the first 12 bytes of the block, so contents still needed must be copied out
  // before.
  block(address) = {freeStamp, std::exchange(m_freeLists[sizeClass], address), unitsOfClass[sizeClass]};
  ++m_freeCounts[sizeClass];
}

Address SubAllocator::pop(unsigned sizeClass) {
  // The list must not be empty; callers check that first.
  --m_freeCounts[sizeClass];
  return std::exchange(m_freeLists[sizeClass], block(m_freeLists[sizeClass]).next);
}

// What does not fit a class exactly is cut in two.
void SubAllocator::pushAnySize(Address address, unsigned units) {
  unsigned sizeClass = classOfUnits[units];
  // 5 units become 4 and 1, and 27 become 24 and 3. Classes lie at most 4 apart, so the rest is 1
  // to 3 units and fits a class exactly.
  if (unitsOfClass[sizeClass] != units) {
    --sizeClass;
    push(address + bytesOfClass(sizeClass), classOfUnits[units - unitsOfClass[sizeClass]]);
  }
  push(address, sizeClass);
}

void SubAllocator::split(Address address, unsigned sizeClass, unsigned keptClass) {
  pushAnySize(address + bytesOfClass(keptClass), unitsOfClass[sizeClass] - unitsOfClass[keptClass]);
}

void SubAllocator::copyUnits(Address from, Address to, unsigned units) {
  std::memcpy(at<uint8_t>(to), at<uint8_t>(from), units * unitSize);
}

// Keeps a walk over free blocks out of the gap. The root context, at the very top, does so there.
void SubAllocator::fenceGap() {
  if (m_gapStart != m_gapEnd) block(m_gapStart).stamp = 0;
}

void SubAllocator::glueFreeBlocks() {
  fenceGap();

  // Each block swallows its free neighbours, and joins one list.
  Address first = 0;
  Address last = 0;
  for (const Address list : m_freeLists) {
    for (Address address = list; address != 0; address = block(address).next) {
      FreeBlock& glued = block(address);
      // Already swallowed by a neighbour. Its link is still intact, so the walk can go on through
      // it.
      if (glued.units == 0) continue;

      (last ? block(last).next : first) = address;
      last = address;
      while (block(address + glued.units * unitSize).stamp == freeStamp) {
        FreeBlock& neighbour = block(address + glued.units * unitSize);
        glued.units += std::exchange(neighbour.units, 0);
      }
    }
  }
  if (last) block(last).next = 0;

  m_freeLists = {};
  m_freeCounts = {};
  m_glueCountdown = 1 << 13;
  while (first != 0) {
    // The link and the size are read before push overwrites them. A swallowed block can stand in
    // this list only ahead of the one that swallowed it, so it is passed before its bytes are
    // reused.
    Address address = std::exchange(first, block(first).next);
    unsigned units = block(address).units;
    // 300 units become 128, 128 and 44.
    for (; units > maxUnits; units -= maxUnits, address += maxUnits * unitSize) push(address, classCount - 1);
    if (units > 0) pushAnySize(address, units);
  }
}

Address SubAllocator::allocateInShortage(unsigned sizeClass) {
  if (m_glueCountdown == 0) {
    glueFreeBlocks();
    if (m_freeLists[sizeClass]) return pop(sizeClass);
  }

  for (unsigned larger = sizeClass + 1; larger < classCount; ++larger) {
    if (!m_freeLists[larger]) continue;

    const Address address = pop(larger);
    split(address, larger, sizeClass);
    return address;
  }

  // Counts only the shortages that no free block could meet.
  --m_glueCountdown;
  // Refuses an exact fit too, so that the text never loses its last free byte.
  if (m_unitsStart - m_textEnd <= bytesOfClass(sizeClass)) return 0;
  return m_unitsStart -= bytesOfClass(sizeClass);
}

Address SubAllocator::allocateContext() {
  if (m_gapStart != m_gapEnd) return m_gapEnd -= unitSize;
  return m_freeLists[0] ? pop(0) : allocateInShortage(0);
}

Address SubAllocator::allocate(unsigned units) {
  const unsigned sizeClass = classOfUnits[units];
  if (m_freeLists[sizeClass]) return pop(sizeClass);
  if (bytesOfClass(sizeClass) > m_gapEnd - m_gapStart) return allocateInShortage(sizeClass);
  return std::exchange(m_gapStart, m_gapStart + bytesOfClass(sizeClass));
}

Address SubAllocator::growByOne(Address address, unsigned units) {
  // The class may have room to spare: 5 units already occupy 6. On failure the old block stays as
  // it was.
  if (classOfUnits[units] == classOfUnits[units + 1]) return address;

  const Address grown = allocate(units + 1);
  if (grown) {
    copyUnits(address, grown, units);
    release(address, units);
  }
  return grown;
}

Address SubAllocator::shrink(Address address, unsigned units, unsigned newUnits) {
  const unsigned newClass = classOfUnits[newUnits];
  if (classOfUnits[units] == newClass) return address;

  // Without a free block of the new size, the tail is cut off in place; otherwise the states move
  // and the whole old block is freed. Callers must use the returned address.
  if (!m_freeLists[newClass]) {
    split(address, classOfUnits[units], newClass);
    return address;
  }

  const Address moved = pop(newClass);
  copyUnits(address, moved, newUnits);
  release(address, units);
  return moved;
}

void SubAllocator::release(Address address, unsigned units) {
  push(address, classOfUnits[units]);
}

void SubAllocator::releaseUnit(Address unit) {
  if (unit == m_unitsStart) {
    m_unitsStart += unitSize;
  } else {
    push(unit, 0);
  }
}

Address SubAllocator::moveUp(Address address, unsigned units) {
  constexpr uint32_t nearText = 16 * 1024;

  const unsigned sizeClass = classOfUnits[units];
  // An empty list holds 0, which is below every address, so this also guards the pop.
  if (address > m_unitsStart + nearText || address > m_freeLists[sizeClass]) return address;

  const Address moved = pop(sizeClass);
  copyUnits(address, moved, units);
  if (address == m_unitsStart) {
    m_unitsStart += bytesOfClass(sizeClass);
  } else {
    push(address, sizeClass);
  }
  return moved;
}

void SubAllocator::expandTextArea() {
  fenceGap();

  std::array<uint32_t, classCount> taken{};
  for (; block(m_unitsStart).stamp == freeStamp; m_unitsStart += block(m_unitsStart).units * unitSize)
    ++taken[classOfUnits[block(m_unitsStart).units]];

  for (unsigned i = 0; i < classCount; ++i) {
    m_freeCounts[i] -= taken[i];
    // The count ends the walk once all blocks now below m_unitsStart are unlinked, before the 0 at
    // the end of the list, which isUnit would reject as well.
    for (Address* link = &m_freeLists[i]; taken[i] > 0;) {
      if (isUnit(*link)) {
        link = &block(*link).next;
      } else {
        *link = block(*link).next;
        --taken[i];
      }
    }
  }
}

}  // namespace quorvan::ppmd
