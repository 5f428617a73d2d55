#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "files/io/file_handle.h"
#include "text/strings/received_text.h"

namespace quorvan {

// What encloses a fragment, in the bytes of the file's charset.
struct FragmentMarkers {
  std::vector<std::string> beginnings;  // the earliest of them counts; none is empty
  std::string end;

  // Markers start only at multiples of this from the start of the file: 2 for UTF-16.
  size_t unitSize = 1;

  // In a charset whose characters may hold the bytes of others, or whose bytes change what those after
  // them mean, the markers are looked for as the characters that the file's bytes decode to, in the code
  // page's state where they stand, and not as bytes: these are their texts, in UTF-8, and the code page.
  std::vector<std::string> beginningTexts;
  std::string endText;
  int codePage = 0;
  bool byCharacters() const { return !endText.empty(); }
};

// Finds one fragment after another in a file. What it has read beyond a fragment serves the next call.
class FragmentScanner {
public:
  // Scripts see the numbers.
  enum class Result { Failed = -1, NoMore = 0, Found = 1 };

  // The fragment includes both markers, and is lent until the next call. Only `Found` moves on. Where the
  // markers are found by characters, `text` gets the fragment's text as it was decoded, or nothing where
  // some of its bytes are no text in the charset.
  Result next(QuorvanHandle& file, const FragmentMarkers& markers, ByteView& fragment, LogBase& log,
              std::optional<std::string>* text = nullptr);

  void restart();

  // The fragment that the last call found is found again by the next, as when it could not be taken.
  void giveBack() {
    m_lentSize = 0;
    m_offset = m_windowOffset;
  }

  // For when the file has changed.
  void forgetReadAhead() {
    m_window.clear();
    m_decoded.reset();
    m_lag = 0;
  }

  // Where the next scan starts.
  uint64_t offset() const { return m_offset; }

private:
  Result findBeginning(QuorvanHandle& file, const FragmentMarkers& markers, LogBase& log);
  Result findEnd(QuorvanHandle& file, const FragmentMarkers& markers, size_t& size, LogBase& log);
  size_t earliestBeginning(const FragmentMarkers& markers) const;
  size_t find(std::string_view marker, size_t from, size_t unitSize) const;
  Result readMore(QuorvanHandle& file, LogBase& log);
  void dropFromWindow(size_t count);
  size_t findText(std::string_view text, size_t from) const;
  size_t earliestBeginningText(const FragmentMarkers& markers) const;
  size_t textAt(size_t at) const;

  uint64_t m_offset = 0;
  uint64_t m_windowOffset = 0;
  DataBuffer m_window;
  size_t m_lentSize = 0;
  // The characters of the window, where the markers are found by characters: they begin `m_lag` bytes
  // before the window, with the bytes that it gave up since it last read.
  std::optional<DecodedCharacters> m_decoded;
  size_t m_lag = 0;
  int m_decodedCodePage = 0;
};

}  // namespace quorvan
