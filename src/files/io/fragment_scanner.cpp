#include "files/io/fragment_scanner.h"

#include <algorithm>
#include <utility>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"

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

size_t characterCount(std::string_view text) {
  return static_cast<size_t>(std::ranges::count_if(text, [](char c) { return !isUtf8Continuation(c); }));
}

}  // namespace

void FragmentScanner::restart() {
  *this = {};
}

FragmentScanner::Result FragmentScanner::next(QuorvanHandle& file, const FragmentMarkers& markers,
                                              ByteView& fragment, LogBase& log,
                                              std::optional<std::string>* text) {
  dropFromWindow(std::exchange(m_lentSize, 0));
  m_windowOffset = m_offset;
  if (!markers.byCharacters()) {
    m_decoded.reset();
    m_lag = 0;
  } else if (!m_decoded || m_decodedCodePage != markers.codePage) {
    // Another charset than the last call's reads the window afresh, from the code page's initial state.
    m_decoded = DecodedCharacters::of(markers.codePage);
    m_decodedCodePage = markers.codePage;
    m_lag = 0;
    if (!m_decoded) {
      log.logError("No decoder for the charset.");
      return Result::Failed;
    }
    m_decoded->extend(m_window.view());
  }

  size_t size = 0;
  Result result = findBeginning(file, markers, log);
  if (result == Result::Found) result = findEnd(file, markers, size, log);
  if (result != Result::Found) {
    m_window.clearWithDeallocate();
    m_decoded.reset();
    m_lag = 0;
    return result;
  }

  fragment = m_window.view().first(size);
  if (m_decoded && text) {
    const std::vector<size_t>& rejected = m_decoded->rejectedStarts;
    const auto firstRejected = std::ranges::lower_bound(rejected, m_lag);
    const size_t from = textAt(m_lag);
    *text = firstRejected == rejected.end() || *firstRejected >= m_lag + size
                ? std::optional<std::string>{m_decoded->utf8.substr(from, textAt(m_lag + size) - from)}
                : std::nullopt;
  }
  m_lentSize = size;
  m_offset = m_windowOffset + size;
  return result;
}

// Leaves the window starting at the marker.
FragmentScanner::Result FragmentScanner::findBeginning(QuorvanHandle& file, const FragmentMarkers& markers,
                                                       LogBase& log) {
  const size_t longest = std::ranges::max_element(markers.beginnings, {}, &std::string::size)->size();
  size_t keptCharacters = 0;
  for (const std::string& text : markers.beginningTexts)
    keptCharacters = std::max(keptCharacters, characterCount(text));

  size_t start = m_decoded ? earliestBeginningText(markers) : earliestBeginning(markers);
  while (start == npos) {
    if (m_decoded) {
      // The characters that may begin a marker stay, and so do bytes that the decoder has yet to take.
      const std::vector<size_t>& starts = m_decoded->byteStarts;
      const size_t kept = std::min(starts.size() - m_decoded->characterAt(m_lag), keptCharacters);
      dropFromWindow((kept == 0 ? m_decoded->end : starts[starts.size() - kept]) - m_lag);
    } else {
      dropFromWindow(m_window.size() - std::min(m_window.size(), longest));
    }

    const Result result = readMore(file, log);
    if (result == Result::NoMore) log.logInfo("Did not find the next begin marker.");
    if (result != Result::Found) return result;
    start = m_decoded ? earliestBeginningText(markers) : earliestBeginning(markers);
  }

  if (log.isVerbose()) log.logInfo("Found begin marker.");
  dropFromWindow(start);
  return Result::Found;
}

// The end marker may overlap all of the begin marker but its first byte (its first character, where they
// are found by characters).
FragmentScanner::Result FragmentScanner::findEnd(QuorvanHandle& file, const FragmentMarkers& markers,
                                                 size_t& size, LogBase& log) {
  if (m_decoded) {
    // Places are offsets in the window, which reading more leaves as they are.
    const DecodedCharacters& decoded = *m_decoded;
    const size_t endCharacters = characterCount(markers.endText);
    const auto windowPlace = [&](size_t index) {
      return (index < decoded.byteStarts.size() ? decoded.byteStarts[index] : decoded.end) - m_lag;
    };
    size_t from = windowPlace(decoded.characterAt(m_lag) + 1);
    size_t found = findText(markers.endText, from);
    while (found == npos) {
      const size_t count = decoded.byteStarts.size();
      const size_t held = count - decoded.characterAt(m_lag);
      from = std::max(from, windowPlace(count - std::min(held, endCharacters - 1)));
      const Result result = readMore(file, log);
      if (result == Result::NoMore)
        log.logInfo("Found begin marker, but hit EOF before finding the end marker.");
      if (result != Result::Found) return result;
      found = findText(markers.endText, from);
    }
    // The span runs to the next character's start, so that a shift back after the marker goes with it.
    const auto after =
        static_cast<size_t>(std::ranges::lower_bound(decoded.textStarts, found + markers.endText.size()) -
                            decoded.textStarts.begin());
    size = windowPlace(after);
    return Result::Found;
  }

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

// The place in the window of the earliest character at which the text of a beginning stands.
size_t FragmentScanner::earliestBeginningText(const FragmentMarkers& markers) const {
  const DecodedCharacters& decoded = *m_decoded;
  const std::string_view start = commonStart(markers.beginningTexts);
  const std::string_view text{decoded.utf8};
  size_t at = indexOf(text, start, textAt(m_lag));
  const auto isThere = [&](std::string_view marker) { return text.substr(at).starts_with(marker); };
  while (at != npos && std::ranges::none_of(markers.beginningTexts, isThere))
    at = indexOf(text, start, at + 1);
  if (at == npos) return npos;
  const auto index = std::ranges::lower_bound(decoded.textStarts, at) - decoded.textStarts.begin();
  return decoded.byteStarts[static_cast<size_t>(index)] - m_lag;
}

// Where the text stands among the characters that start at or after the window's offset `from`: its place
// in the decoded text.
size_t FragmentScanner::findText(std::string_view text, size_t from) const {
  const size_t textFrom = textAt(m_lag + from);
  if (textFrom >= m_decoded->utf8.size()) return npos;
  return indexOf(std::string_view{m_decoded->utf8}, text, textFrom);
}

// The place in the decoded text of the first character that starts at or after `at` in the decoded bytes.
size_t FragmentScanner::textAt(size_t at) const {
  const size_t index = m_decoded->characterAt(at);
  return index < m_decoded->textStarts.size() ? m_decoded->textStarts[index] : m_decoded->utf8.size();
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
  if (count && m_decoded) {
    // The characters of the bytes that the window gave up go once per read, not once per fragment.
    m_decoded->drop(std::exchange(m_lag, 0));
    m_decoded->extend(m_window.view());
  }
  if (count) return *count == 0 ? Result::NoMore : Result::Found;

  log.logError("Failed to read next chunk.");
  return Result::Failed;
}

void FragmentScanner::dropFromWindow(size_t count) {
  m_window.removeHead(count);
  m_windowOffset += count;
  if (m_decoded) m_lag += count;
}

}  // namespace quorvan
