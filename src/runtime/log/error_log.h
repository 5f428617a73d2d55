#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan {

// The tree of contexts and entries behind LastErrorText. It is written on every call and seldom read, so
// it is kept as a flat list over one text, and recording allocates nothing once these have grown.
class _qvErrorLog {
public:
  // The entries that open a method's context. They are spelled out only when the log is rendered.
  enum class Preamble : uint8_t { Full, VersionOnly };
  using Values = std::vector<std::pair<std::string_view, std::string_view>>;
  static Values preambleValues(Preamble preamble, bool verbose);

  void reset();
  // Whether the log is that of a call that logged nothing but the same preamble, not verbose, which it
  // then takes over under this name: what a reset, entering the context, logging the preamble and leaving
  // the context would make, without writing it anew. The context is left closed until `reopenLast`, which
  // the first entry of the call needs and the end of a call that logs nothing never does.
  bool reuse(std::string_view name, Preamble preamble);
  void reopenLast();
  // Exchanges the members themselves, which costs less than moving the whole log three times.
  void swap(_qvErrorLog& other) noexcept;
  void setRootName(std::string_view name) { m_rootName = name; }

  void enterContext(std::string_view name, bool timed);
  void leaveContext(bool measure);
  size_t depth() const { return m_open.size() + m_unrecordedDepth; }

  // How long the innermost context has been open; 0 if it is not timed.
  uint64_t elapsedMs() const;

  void logError(std::string_view text) { add(Kind::Error, {}, text); }
  void logInfo(std::string_view text) { add(Kind::Info, {}, text); }
  void logRaw(std::string_view markup) { add(Kind::Raw, {}, markup); }
  void logData(std::string_view tag, std::string_view value) { add(Kind::Data, tag, value); }
  void logPreamble(Preamble preamble, bool verbose);

  std::string renderText() const;
  std::string renderXml() const;
  std::string renderHtml() const;

private:
  enum class Kind : uint8_t { Error, Info, Raw, Data, Preamble, Enter, Leave };

  // The name and the text of each entry follow those of the one before in `m_text`.
  struct LogEntry2 {
    Kind kind;
    uint32_t nameSize;
    uint32_t textSize;
    uint32_t elapsedMs;
  };

  struct OpenContext {
    size_t entry;
    uint32_t childCount;
    uint64_t startMs;
  };

  // A context that holds this many entries drops further ones, which bounds the log of a long transfer.
  static constexpr uint32_t maxChildren = 10'000;
  // Errors still go into a full context, up to this many more, so that the reason a long call failed is
  // not the entry dropped.
  static constexpr uint32_t maxLateErrors = 100;

  bool add(Kind kind, std::string_view name, std::string_view text);
  // Names the context of a reused log after another method.
  [[gnu::noinline]] bool rename(LogEntry2& context, std::string_view name);

  template <class Format>
  std::string render() const;

  std::string m_rootName = "QuorvanLog";
  std::string m_text;
  std::vector<LogEntry2> m_entries;
  std::vector<OpenContext> m_open;
  uint32_t m_rootChildCount = 0;
  size_t m_unrecordedDepth = 0;  // Contexts entered in a full one. Their content is dropped with them.
  Preamble m_preamble = Preamble::Full;
  bool m_preambleVerbose = false;
};

}  // namespace quorvan
