#pragma once

#include "compress/deflate/deflate.h"
#include "files/io/file_output.h"

namespace quorvan {

// The file that takes the body of one response, inflated as it arrives.
class DownloadFile {
public:
  enum class Mode {
    Replace,  // on success only
    Append,   // a failure takes back what was added
    Resume,   // a failure leaves what has arrived, for the next try
  };

  DownloadFile() = default;
  ~DownloadFile();

  // With `mayBeGzip` a body that begins like gzip is inflated, to at most `maxSize` bytes unless that is 0.
  [[nodiscard]] bool open(std::string_view path, Mode mode, bool mayBeGzip, uint64_t maxSize, LogBase& log);
  [[nodiscard]] bool write(ByteView bytes, _qvIoParams& io, LogBase& log);
  [[nodiscard]] bool commit(_qvIoParams& io, LogBase& log);

private:
  bool pass(ByteView bytes, _qvIoParams& io, LogBase& log);

  OutputFile m_file;
  Mode m_mode = Mode::Replace;
  std::optional<uint64_t> m_earlierSize;
  uint64_t m_maxSize = 0;
  bool m_isSniffing = false;
  DataBuffer m_start;  // until there is enough of it to tell
  std::optional<FramedInflater> m_inflater;
};

}  // namespace quorvan
