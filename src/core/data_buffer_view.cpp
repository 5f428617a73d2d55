#include "core/data_buffer_view.h"

#include <algorithm>

namespace quorvan {

void DataBufferView::append(ByteView bytes) {
  CritSecExitor lock{*this};
  m_unread.append(bytes);
}

size_t DataBufferView::getViewSize() const {
  return getViewData().size();
}

size_t DataBufferView::getMemoryUsage() const {
  CritSecExitor lock{*this};
  return m_unread.getCapacity();
}

ByteView DataBufferView::getViewData() const {
  CritSecExitor lock{*this};
  return m_unread;
}

void DataBufferView::addToViewIdx(size_t count) {
  CritSecExitor lock{*this};
  m_unread.removeHead(count);
}

bool DataBufferView::readToDb(size_t count, DataBuffer& out) {
  CritSecExitor lock{*this};
  if (!holds(count)) return false;

  out.append(m_unread.view().first(count));
  m_unread.removeHead(count);
  return true;
}

bool DataBufferView::readBytes(MutableBytes out) {
  CritSecExitor lock{*this};
  if (!holds(out.size())) return false;

  copyBytes(m_unread.view().first(out.size()), out.data());
  m_unread.removeHead(out.size());
  return true;
}

DataBuffer DataBufferView::takeAll() {
  CritSecExitor lock{*this};
  return std::move(m_unread);
}

void DataBufferView::putBack(DataBuffer&& bytes) {
  CritSecExitor lock{*this};
  if (!m_unread.empty()) bytes.append(m_unread);
  m_unread = std::move(bytes);
}

void DataBufferView::putBack(ByteView bytes) {
  CritSecExitor lock{*this};
  if (bytes.empty() || m_unread.restoreHead(bytes)) return;
  DataBuffer joined;
  joined.ensureBuffer(bytes.size() + m_unread.size());
  joined.append(bytes);
  joined.append(m_unread);
  m_unread = std::move(joined);
}

void DataBufferView::replaceChar(uint8_t from, uint8_t to) {
  CritSecExitor lock{*this};
  std::ranges::replace(m_unread, from, to);
}

void DataBufferView::clear() {
  CritSecExitor lock{*this};
  m_unread.clear();
}

}  // namespace quorvan
