#pragma once

#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "files/io/file_handle.h"

namespace quorvan {

// What encloses a fragment, in the bytes of the file's charset.
struct FragmentMarkers {
  std::vector<std::string> beginnings;  // the earliest of them counts; none is empty
  std::string end;

  // Markers start only at multiples of this from the start of the file: 2 for UTF-16.
  size_t unitSize = 1;
};

// Finds one fragment after another in a file. What it has read beyond a fragment serves the next call.
class FragmentScanner {
public:
  // Scripts see the numbers.
  enum class Result { Failed = -1, NoMore = 0, Found = 1 };

  // The fragment includes both markers, and is lent until the next call. Only `Found` moves on.
  Result next(QuorvanHandle& file, const FragmentMarkers& markers, ByteView& fragment, LogBase& log);

  void restart();

  // The fragment that the last call found is found again by the next, as when it could not be taken.
  void giveBack() {
    m_lentSize = 0;
    m_offset = m_windowOffset;
  }

  // For when the file has changed.
  void forgetReadAhead() { m_window.clear(); }

  // Where the next scan starts.
  uint64_t offset() const { return m_offset; }

private:
  Result findBeginning(QuorvanHandle& file, const FragmentMarkers& markers, LogBase& log);
  Result findEnd(QuorvanHandle& file, const FragmentMarkers& markers, size_t& size, LogBase& log);
  size_t earliestBeginning(const FragmentMarkers& markers) const;
  size_t find(std::string_view marker, size_t from, size_t unitSize) const;
  Result readMore(QuorvanHandle& file, LogBase& log);
  void dropFromWindow(size_t count);

  uint64_t m_offset = 0;
  uint64_t m_windowOffset = 0;
  DataBuffer m_window;
  size_t m_lentSize = 0;
};

}  // namespace quorvan
