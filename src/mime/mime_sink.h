#pragma once

#include <string>
#include <string_view>

#include "mime/dot_stuffer.h"

namespace quorvan {

class LogBase;
class _qvOutput;
class _qvIoParams;

// Where the MIME text of a message goes: appended to a text, or written to an output in pieces so that a
// large message is never held whole. With dot-stuffing, what is written becomes SMTP DATA (see DotStuffer),
// whichever piece a line starts or ends in.
class MimeSink {
public:
  explicit MimeSink(std::string& text, bool dotStuffing = false)
      : m_text{&text}, m_dotStuffing{dotStuffing} {}
  MimeSink(_qvOutput& output, bool dotStuffing, _qvIoParams& io)
      : m_output{&output}, m_io{&io}, m_dotStuffing{dotStuffing} {}
  MimeSink(const MimeSink&) = delete;
  MimeSink& operator=(const MimeSink&) = delete;

  // False once a write to the output has failed; later writes are refused.
  [[nodiscard]] bool write(std::string_view piece, LogBase& log);

  // Writes what is still buffered.
  [[nodiscard]] bool flush(LogBase& log);

  // Ends SMTP DATA: a line break unless a line has just ended, the terminator line, and a flush.
  [[nodiscard]] bool endData(LogBase& log);

  bool writesToOutput() const { return m_output != nullptr; }

private:
  bool append(std::string_view piece, LogBase& log);

  std::string* m_text = nullptr;
  _qvOutput* m_output = nullptr;
  _qvIoParams* m_io = nullptr;
  bool m_dotStuffing;
  DotStuffer m_stuffer;
  std::string m_stuffed;
  bool m_failed = false;
  std::string m_pending;
};

}  // namespace quorvan
