#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace quorvan {

class LogBase;
class QuorvanHandle;

// Memory that the caller of a method lends for its result, so that the bytes need not be copied once more
// into memory of the caller's own. The caller opens a scope around the call; it lends one block at most, and
// only to the object whose method it called, not to others that this one calls in turn.
class ResultMemory {
public:
  // Null when there is nothing to lend, or no longer.
  virtual uint8_t* lend(const void* object, size_t size) = 0;

  class Scope {
  public:
    explicit Scope(ResultMemory* memory);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    ResultMemory* m_outer;
  };

protected:
  ~ResultMemory() = default;
};

// The growable byte array of the library. Unlike a vector it can grow without initialising, stand in for
// memory it does not own, and wipe every block that it lets go of. It converts to a ByteView.
class DataBuffer {
public:
  DataBuffer() = default;
  explicit DataBuffer(ByteView bytes) { append(bytes); }
  DataBuffer(std::initializer_list<uint8_t> bytes) { append({bytes.begin(), bytes.size()}); }
  DataBuffer(const DataBuffer& other);
  DataBuffer(DataBuffer&& other) noexcept { swapWith(other); }
  ~DataBuffer() { clearWithDeallocate(); }

  // A secure buffer stays secure, whatever is assigned to it.
  DataBuffer& operator=(DataBuffer other) noexcept;

  // An empty buffer for keys and other secrets.
  static DataBuffer secure();

  // Empty, with room for `capacity` bytes in the memory lent for the result of the running method of
  // `object`, if its caller lends any. Such a buffer must be that result, given back as it stands: its
  // memory is the caller's, which frees and wipes it, and only what outgrows it moves to a block of the
  // buffer's own.
  static DataBuffer forResult(const void* object, size_t capacity);
  void setSecure(bool secure = true) { m_secure = secure; }
  bool isSecure() const { return m_secure; }

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  size_t getCapacity() const { return m_capacity; }

  const uint8_t* data() const { return m_data; }
  const uint8_t* begin() const { return m_data; }
  const uint8_t* end() const { return m_data + m_size; }
  uint8_t operator[](size_t index) const { return m_data[index]; }

  // Writing through these is not allowed while the memory is borrowed.
  uint8_t* data() { return m_data; }
  uint8_t* begin() { return m_data; }
  uint8_t* end() { return m_data + m_size; }
  uint8_t& operator[](size_t index) { return m_data[index]; }

  ByteView view() const { return {m_data, m_size}; }
  std::string_view text() const { return asText(view()); }
  bool operator==(const DataBuffer& other) const { return text() == other.text(); }

  // At most `count` bytes from `offset`; nothing when the offset is not that of a byte.
  std::optional<ByteView> chunk(size_t offset, size_t count) const;

  // The bytes may lie in this buffer.
  void append(ByteView bytes);
  void prepend(ByteView bytes) { insertAt(0, bytes); }
  void insertAt(size_t index, ByteView bytes);
  void appendStr(std::string_view text) { append(asBytes(text)); }
  void appendChar(uint8_t byte) { extend(1)[0] = byte; }
  void appendCharN(uint8_t byte, size_t count);

  // Grows by `count` uninitialised bytes and returns them. `shorten` gives back what was not filled.
  MutableBytes extend(size_t count) {
    if (count > m_capacity - m_size || m_borrowed) expandBuffer(count);
    m_size += count;
    return {end() - count, count};
  }

  // Cuts the content, or pads it with zeros.
  void resize(size_t size);
  void shorten(size_t count) { m_size -= count < m_size ? count : m_size; }
  void ensureBuffer(size_t capacity);

  // Removing from the front moves nothing, so a buffer can serve as a queue.
  void removeHead(size_t count);
  // Puts `bytes` back in front where they are the bytes that `removeHead` last removed and still lie
  // before the content, which then moves nothing; false, changing nothing, otherwise.
  bool restoreHead(ByteView bytes);
  void keepLastBytes(size_t count) { removeHead(count < m_size ? m_size - count : 0); }

  // What lies beyond the end is ignored.
  void removeChunk(size_t offset, size_t count);

  // Reverses the bytes of each unit, and those of a last one that is incomplete.
  void byteSwap16() { reverseUnits(2); }
  void byteSwap32() { reverseUnits(4); }

  // Keeps the memory for reuse.
  void clear();
  void clearWithDeallocate();
  void secureClear();

  // Stands for `bytes` without copying them, until something makes the buffer grow.
  void borrowData(ByteView bytes);
  void swapWith(DataBuffer& other) noexcept;

  // Defined in text/. Decodes a text from a binary-to-text encoding, or else converts it to the charset of
  // that name.
  bool appendEncoded(std::string_view text, std::string_view encoding);

  // Defined in text/, with the exact names of `encodeBinaryToSb`.
  bool encodeToSb(std::string_view encoding, std::string& out) const;

  // Defined in files/. Loading replaces the content. Only a regular file (or a link to one) is read: a pipe,
  // a socket, a device or a directory at the path is refused without waiting for a pipe's other end.
  [[nodiscard]] bool loadFileUtf8(std::string_view path, LogBase& log);
  [[nodiscard]] bool loadFileChunk(std::string_view path, uint64_t offset, size_t maxSize, LogBase& log);
  [[nodiscard]] bool saveToFileUtf8(std::string_view path, LogBase& log) const;

  // The rest of an open file, which must be smaller than 4 GiB. On failure the content is as it was.
  [[nodiscard]] bool appendRestOfFile(QuorvanHandle& file, LogBase& log);

  // For files that start with the little-endian 32-bit length of a header, those four bytes included.
  [[nodiscard]] bool loadFileHeader(std::string_view path, size_t maxHeaderSize, LogBase& log);
  [[nodiscard]] bool loadFileWithHeader(std::string_view path, DataBuffer& header, size_t maxHeaderSize,
                                        LogBase& log);

private:
  void reverseUnits(size_t unitSize);
  void ownData();
  void reclaimHead();
  void expandBuffer(size_t count);
  void reallocate(size_t capacity);

  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;     // Counted from m_data.
  size_t m_removedHead = 0;  // How far m_data lies inside its block.
  bool m_borrowed = false;
  bool m_lent = false;  // Writable memory that another owns.
  bool m_secure = false;
};

}  // namespace quorvan
