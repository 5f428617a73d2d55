#include "files/io/fragment_scanner.h"

#include <algorithm>
#include <utility>

#include "core/ascii.h"
#include "core/log_base.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t readSize = 64 * 1024;

// What all the beginnings start with: for the forms of a tag, "<name".
std::string_view commonStart(const std::vector<std::string>& texts) {
  std::string_view start = texts.front();
  for (const std::string& text : texts) {
    while (!text.starts_with(start)) start.remove_suffix(1);
  }
  return start;
}

}  // namespace

void FragmentScanner::restart() {
  *this = {};
}

FragmentScanner::Result FragmentScanner::next(QuorvanHandle& file, const FragmentMarkers& markers,
                                              ByteView& fragment, LogBase& log) {
  m_window.removeHead(std::exchange(m_lentSize, 0));
  m_windowOffset = m_offset;

  size_t size = 0;
  Result result = findBeginning(file, markers, log);
  if (result == Result::Found) result = findEnd(file, markers, size, log);
  if (result != Result::Found) {
    m_window.clearWithDeallocate();
    return result;
  }

  fragment = m_window.view().first(size);
  m_lentSize = size;
  m_offset = m_windowOffset + size;
  return result;
}

// Leaves the window starting at the marker.
FragmentScanner::Result FragmentScanner::findBeginning(QuorvanHandle& file, const FragmentMarkers& markers,
                                                       LogBase& log) {
  const size_t longest = std::ranges::max_element(markers.beginnings, {}, &std::string::size)->size();

  size_t start = earliestBeginning(markers);
  while (start == npos) {
    dropFromWindow(m_window.size() - std::min(m_window.size(), longest));

    const Result result = readMore(file, log);
    if (result == Result::NoMore) log.logInfo("Did not find the next begin marker.");
    if (result != Result::Found) return result;
    start = earliestBeginning(markers);
  }

  if (log.isVerbose()) log.logInfo("Found begin marker.");
  dropFromWindow(start);
  return Result::Found;
}

// The end marker may overlap all of the begin marker but its first byte.
FragmentScanner::Result FragmentScanner::findEnd(QuorvanHandle& file, const FragmentMarkers& markers,
                                                 size_t& size, LogBase& log) {
  size_t start = find(markers.end, 1, markers.unitSize);
  while (start == npos) {
    const size_t from = std::max<size_t>(1, m_window.size() - std::min(m_window.size(), markers.end.size()));

    const Result result = readMore(file, log);
    if (result == Result::NoMore)
      log.logInfo("Found begin marker, but hit EOF before finding the end marker.");
    if (result != Result::Found) return result;
    start = find(markers.end, from, markers.unitSize);
  }

  size = start + markers.end.size();
  return Result::Found;
}

size_t FragmentScanner::earliestBeginning(const FragmentMarkers& markers) const {
  const std::string_view start = commonStart(markers.beginnings);

  size_t at = find(start, 0, markers.unitSize);
  const auto isThere = [&](std::string_view marker) {
    return m_window.text().substr(at).starts_with(marker);
  };
  while (at != npos && std::ranges::none_of(markers.beginnings, isThere))
    at = find(start, at + 1, markers.unitSize);
  return at;
}

size_t FragmentScanner::find(std::string_view marker, size_t from, size_t unitSize) const {
  size_t at = indexOf(m_window.text(), marker, from);
  while (at != npos && (m_windowOffset + at) % unitSize != 0) at = indexOf(m_window.text(), marker, at + 1);
  return at;
}

FragmentScanner::Result FragmentScanner::readMore(QuorvanHandle& file, LogBase& log) {
  const uint64_t position = m_windowOffset + m_window.size();
  if (!file.setFilePointerAbsolute(position, log)) {
    log.logError("Unable to set file pointer to scanning start point.");
    return Result::Failed;
  }

  const std::optional<size_t> count = file.readUpTo(readSize, m_window, log);
  if (count) return *count == 0 ? Result::NoMore : Result::Found;

  log.logError("Failed to read next chunk.");
  return Result::Failed;
}

void FragmentScanner::dropFromWindow(size_t count) {
  m_window.removeHead(count);
  m_windowOffset += count;
}

}  // namespace quorvan
