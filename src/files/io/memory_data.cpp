#include "files/io/memory_data.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "core/log_base.h"

namespace quorvan {
namespace {

// Headers are small and often neighbours: one read serves many.
constexpr uint64_t readAheadSize = 8192;

}  // namespace

bool MemoryData::setDataFromFile(std::string_view path, LogBase& log) {
  QuorvanHandle file;
  const std::optional<uint64_t> size =
      file.openRegularForRead(path, log) ? file.getFileSize64(log) : std::nullopt;
  if (!size) return log.fail("Failed to set MemoryData from file.", "filePath", path);

  std::string filePath{path};
  clearData();
  m_file = std::move(file);
  m_filePath = std::move(filePath);
  m_size = *size;
  return true;
}

void MemoryData::setDataFromMemory(ByteView borrowed) {
  clearData();
  m_window = borrowed;
  m_size = borrowed.size();
}

void MemoryData::takeDb(DataBuffer bytes) {
  clearData();
  m_storage = std::move(bytes);
  m_window = m_storage;
  m_size = m_storage.size();
}

void MemoryData::clearData() {
  *this = {};
}

std::optional<ByteView> MemoryData::getMemData64(uint64_t address, uint64_t count, LogBase& log) {
  if (!holds(address, count, log)) return std::nullopt;

  if (address < m_windowAddress || address + count > m_windowAddress + m_window.size()) {
    m_window = {};
    m_storage.clear();
    if (!readAt(address, m_storage.extend(std::max(count, std::min(readAheadSize, m_size - address))), log)) {
      return std::nullopt;
    }
    m_window = m_storage;
    m_windowAddress = address;
  }
  return m_window.subspan(address - m_windowAddress, count);
}

std::optional<ByteView> MemoryData::getMemDataUpTo(uint64_t address, uint64_t count, LogBase& log) {
  return getMemData64(address, std::min(count, m_size - std::min(address, m_size)), log);
}

bool MemoryData::readAt(uint64_t address, MutableBytes buffer, LogBase& log) const {
  if (!holds(address, buffer.size(), log)) return false;

  if (!isFromFile()) {
    copyBytes(m_window.subspan(address, buffer.size()), buffer.data());
  } else if (m_file.readAt(address, buffer, log) != buffer.size()) {
    return log.fail("File access error: did not read full requested amount of data.");
  }
  return true;
}

bool MemoryData::holds(uint64_t address, uint64_t count, LogBase& log) const {
  if (address <= m_size && count <= m_size - address) return true;
  if (address < m_size) return log.fail("Not enough bytes remaining to fulfill memory-data request.");

  log.logError("Address is beyond data length");
  log.logData("addr64", std::to_string(address));
  log.logData("dataLen", std::to_string(m_size));
  return false;
}

// Both numbers may come from a hostile archive: their sum must not wrap.
MemDataObjSource::MemDataObjSource(const MemoryData& data, uint64_t start, uint64_t size)
    : m_data{data},
      m_start{std::min<uint64_t>(start, INT64_MAX)},
      m_size{std::min<uint64_t>(size, INT64_MAX)} {}

bool MemDataObjSource::seekAbsolute(uint64_t position, LogBase&) {
  m_position = std::min(position, m_size);
  return true;
}

std::optional<size_t> MemDataObjSource::_readSource(MutableBytes buffer, _qvIoParams&, LogBase& log) {
  if (endOfStream()) return 0;

  const size_t count = std::min<uint64_t>(buffer.size(), m_size - m_position);
  if (!m_data.readAt(m_start + m_position, buffer.first(count), log)) {
    return log.fail("Failed to get bytes at current index.", "curIndex",
                    std::to_string(m_start + m_position));
  }
  m_position += count;
  return count;
}

std::optional<ByteView> MemDataObjSource::_lendBytes(size_t maxSize) {
  if (m_data.isFromFile()) return std::nullopt;

  ByteReader in = ByteReader::at(m_data.m_window, m_start + m_position);
  const ByteView bytes = in.bytes(std::min<uint64_t>(maxSize, m_size - m_position));
  if (!in.ok()) return std::nullopt;

  m_position += bytes.size();
  return bytes;
}

}  // namespace quorvan
