#pragma once

#include "core/crit_sec.h"
#include "core/data_buffer.h"

namespace quorvan {

// A queue of bytes between two threads: one appends, the other reads from the front. Each call is atomic.
class DataBufferView : public QuorvanCritSec {
public:
  void append(ByteView bytes);
  size_t getViewSize() const;
  size_t getMemoryUsage() const;

  // The unread bytes, valid for as long as the caller holds this object's lock or is its only user.
  ByteView getViewData() const;

  // Marks bytes as read.
  void addToViewIdx(size_t count);

  // These take exactly the wanted number of bytes, or fail and take none. An empty queue always fails.
  [[nodiscard]] bool readToDb(size_t count, DataBuffer& out);
  [[nodiscard]] bool readBytes(MutableBytes out);

  DataBuffer takeAll();
  // Puts `bytes` in front of those still queued, without a copy when there are none.
  void putBack(DataBuffer&& bytes);
  // Puts a copy of `bytes` in front of those still queued; where they are the bytes last read from the
  // front, they are taken back in place, so that the cost is theirs and not that of the queue.
  void putBack(ByteView bytes);
  void replaceChar(uint8_t from, uint8_t to);
  void clear();

private:
  bool holds(size_t count) const { return !m_unread.empty() && count <= m_unread.size(); }

  DataBuffer m_unread;
};

}  // namespace quorvan
