#pragma once

#include <string>
#include <string_view>

namespace quorvan {

class LogBase;
class _qvOutput;
class _qvIoParams;

// Where the MIME text of a message goes: appended to a text, or written to an output in pieces so that a
// large message is never held whole. With dot-stuffing, every line of what is written that begins with '.'
// gets one more, whichever piece it starts in (RFC 5321, section 4.5.2).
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
  bool atLineStart() const { return m_atLineStart; }

private:
  bool append(std::string_view piece, LogBase& log);

  std::string* m_text = nullptr;
  _qvOutput* m_output = nullptr;
  _qvIoParams* m_io = nullptr;
  bool m_dotStuffing;
  bool m_atLineStart = true;
  bool m_failed = false;
  std::string m_pending;
};

}  // namespace quorvan
