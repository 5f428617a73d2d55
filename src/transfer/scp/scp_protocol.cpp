#include "transfer/scp/scp_protocol.h"

#include <charconv>

#include "core/ascii.h"
#include "docmodel/json/cls_json_object.h"
#include "files/io/data_source.h"
#include "files/io/output.h"

namespace quorvan {
namespace {

// A server's warning is one line; a longer one is a broken stream.
constexpr size_t longestLine = 64 * 1024;

// What an idle time-out of 0 stands for.
constexpr uint32_t longestWaitMs = 21'600'000;

std::string octal(uint32_t permissions) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, permissions & 0777, 8).ptr;
  std::string text{digits, end};
  while (text.size() < 4) text.insert(text.begin(), '0');
  return text;
}

// Digits that fit 63 bits, and nothing else.
std::optional<uint64_t> parseSize(std::string_view text) {
  if (text.empty() || text.size() > 19 || !std::ranges::all_of(text, isDigit)) return std::nullopt;
  uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value;
}

bool parseTimes(std::string_view line, ScpFileInfo& info) {
  // "T<mtime> <usec> <atime> <usec>"
  if (!line.starts_with('T')) return false;
  line.remove_prefix(1);
  int64_t numbers[4] = {};
  for (int64_t& number : numbers) {
    while (line.starts_with(' ')) line.remove_prefix(1);
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    if (error != std::errc{} || end == line.data()) return false;
    line.remove_prefix(static_cast<size_t>(end - line.data()));
  }
  info.lastModTime = numbers[0];
  info.lastAccessTime = numbers[2];
  info.hasTimes = true;
  return true;
}

}  // namespace

bool parseScpAnnouncement(std::string_view line, std::string_view timeLine, ScpFileInfo& info, LogBase& log) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.empty() || (line[0] != 'C' && line[0] != 'D')) {
    log.logData("Err_responseLine", line);
    return log.fail("Unrecognized response");
  }
  info.isDirectory = line[0] == 'D';

  const size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos) return log.fail("Error parsing response line (1)");
  const size_t secondSpace = line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos) return log.fail("Error parsing response line (2)");

  const std::string_view mode = line.substr(1, firstSpace - 1);
  if (mode.empty() || mode.size() > 6 ||
      !std::ranges::all_of(mode, [](char c) { return c >= '0' && c <= '7'; })) {
    log.logData("Err_responseLine", line);
    return log.fail("The permissions are not an octal number.");
  }
  info.permissions = 0;
  std::from_chars(mode.data(), mode.data() + mode.size(), info.permissions, 8);

  const std::optional<uint64_t> size = parseSize(line.substr(firstSpace + 1, secondSpace - firstSpace - 1));
  if (!size) {
    log.logData("Err_responseLine", line);
    return log.fail("The size is not a number of bytes.");
  }
  info.fileSize = info.isDirectory ? 0 : *size;
  info.filename = line.substr(secondSpace + 1);
  if (log.isVerbose()) {
    if (!info.isDirectory) log.logDataLong("fileSize", static_cast<int64_t>(info.fileSize));
    log.logData(info.isDirectory ? "remoteDir" : "remoteFilename", info.filename);
  }

  if (!timeLine.empty()) {
    if (timeLine.ends_with('\n')) timeLine.remove_suffix(1);
    if (parseTimes(timeLine, info)) {
      if (log.isVerbose()) log.logInfo("LastMod and LastAcc times parsed OK.");
    } else {
      log.logError("Failed to parse last-mod/last-access date/times");
    }
  }
  return true;
}

std::string scpTimesMessage(const ScpFileInfo& info) {
  return "T" + std::to_string(info.lastModTime) + " 0 " + std::to_string(info.lastAccessTime) + " 0\n";
}

std::string scpFileMessage(const ScpFileInfo& info) {
  return "C" + octal(info.permissions) + " " + std::to_string(info.fileSize) + " " + info.filename + "\n";
}

std::string scpDirMessage(uint32_t permissions, std::string_view name) {
  return "D" + octal(permissions) + " 0 " + std::string{name} + "\n";
}

// A path with a blank, a tab or a single quote goes in double quotes, where the shell takes the quote as it
// is; one that begins with '-' gets "./" in front, so that scp does not read it as an option.
std::optional<std::string> scpCommandArgument(std::string_view path, LogBase& log) {
  const bool quoted = path.find_first_of(" \t'") != std::string_view::npos;
  const bool unsafe = path.find_first_of("\"`$\r\n\\") != std::string_view::npos ||
                      path.find('\0') != std::string_view::npos ||
                      (!quoted && path.find_first_of(";&|<>()") != std::string_view::npos);
  if (path.empty() || unsafe) {
    log.logData("remotePath", path);
    return log.fail("The remote path holds characters that cannot be passed to the remote shell.");
  }
  std::string argument = path.starts_with('-') ? "./" + std::string{path} : std::string{path};
  return quoted ? "\"" + argument + "\"" : argument;
}

bool isScpSendableName(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view{"\n\0", 2}) == std::string_view::npos;
}

std::unique_ptr<ScpStream> ScpStream::start(const Ref<SshTransport>& transport, std::string_view command,
                                            std::string_view environment, uint32_t timeoutMs,
                                            SocketParams& sp, LogBase& log) {
  const uint32_t waitMs = timeoutMs ? timeoutMs : longestWaitMs;
  SshChannelOptions options{.stderrToStdout = false, .isBounded = true};
  const Ref<SshChannel> channel = transport->beginOpenChannel(options, log);
  if (!channel) return nullptr;
  auto stream = std::make_unique<ScpStream>(transport, channel, waitMs);
  if (!transport->waitUntilOpen(*channel, waitMs, sp, log))
    return log.fail("Failed to open a session channel.");

  if (!trimmed(environment).empty()) {
    auto json = makeRef<ClsJsonObject>();
    if (json->loadJson(environment, log)) {
      for (int i = 0; i < json->get_Size(); ++i) {
        const std::string name{trimmed(json->NameAt(i).value_or(""))};
        if (name.empty()) continue;
        const std::string value = json->StringAt(i).value_or("");
        const SshTransport::Request env{.type = "env", .label = "env"};
        if (!transport->sendRequest(*channel, env, SshFields{}.text(name).text(value), waitMs, sp, log)) {
          log.logData("name", name);
          return log.fail("The server refused an environment variable.");
        }
      }
    }
  }

  log.logData("command", command);
  const SshTransport::Request exec{.type = "exec", .label = "exec"};
  if (!transport->sendRequest(*channel, exec, SshFields{}.text(command), waitMs, sp, log)) {
    return log.fail("The server refused to run scp.");
  }
  return stream;
}

ScpStream::ScpStream(Ref<SshTransport> transport, Ref<SshChannel> channel, uint32_t timeoutMs)
    : m_stream{makeRef<SshChannelStream>(std::move(transport), channel)},
      m_channel{std::move(channel)},
      m_timeoutMs{timeoutMs} {}

// The channel goes with the stream, whatever happened: a server allows only so many at once.
ScpStream::~ScpStream() = default;

bool ScpStream::send(ByteView bytes, SocketParams& sp, LogBase& log) {
  return m_stream->send(bytes, m_timeoutMs, sp, log) || log.fail("Failed to send SCP data.");
}

bool ScpStream::fill(SocketParams& sp, LogBase& log) {
  if (m_position == m_in.size()) {
    m_in.clear();
    m_position = 0;
  }
  if (m_stream->receive(m_in, ByteStream::blockSize, m_timeoutMs, sp, log)) return true;
  if (sp.timedOut) log.logError("SSH read timed out.");
  if (sp.aborted) log.logError("Aborted by application callback");
  return false;
}

bool ScpStream::readLine(std::string& line, SocketParams& sp, LogBase& log) {
  line.clear();
  for (;;) {
    const ByteView waiting = m_in.view().subspan(m_position);
    const auto end = std::ranges::find(waiting, uint8_t{'\n'});
    const size_t taken = static_cast<size_t>(end - waiting.begin()) + (end != waiting.end() ? 1 : 0);
    line.append(asText(waiting.first(taken)));
    m_position += taken;
    if (line.ends_with('\n')) return true;
    if (line.size() > longestLine) return log.fail("The server sent a line longer than 64 KiB.");
    if (!fill(sp, log)) return false;
  }
}

bool ScpStream::readStatus(SocketParams& sp, LogBase& log) {
  if (m_position == m_in.size() && !fill(sp, log)) {
    return log.fail("Failed to read SCP ready-to-receive response.");
  }
  const uint8_t status = m_in.data()[m_position++];
  if (log.isVerbose()) log.logDataLong("statusByte", status);
  if (status == 0) return true;

  if (status == 1) {
    log.logError("Reading the SCP error message...");
    std::string message;
    if (!readLine(message, sp, log)) return false;
    const std::string_view text = trimmed(message);
    log.logData("scpError", text);
    if (text.find("set times:") != std::string_view::npos) {
      log.logInfo("Ignoring error that date/time could not be set...");
      return true;
    }
    return false;
  }
  if (isAlpha(static_cast<char>(status)) || status == '\r' || status == '\n') {
    // A shell that prints text where scp's answer belongs.
    std::string rest;
    m_position--;
    if (readLine(rest, sp, log)) log.logData("serverMessage", trimmed(rest));
  }
  log.logDataLong("statusByte", status);
  return log.fail("Received unexpected byte for SCP ready-to-receive.");
}

bool ScpStream::receiveFileData(uint64_t count, _qvOutput& output, SocketParams& sp, LogBase& log) {
  while (count > 0) {
    if (m_position == m_in.size() && !fill(sp, log)) {
      return log.fail("Failed to stream file data from SSH server to local file.");
    }
    const ByteView waiting = m_in.view().subspan(m_position);
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(count, waiting.size()));
    if (!output.writeBytes(waiting.first(taken), sp, log)) {
      return log.fail("Failed to stream file data from SSH server to local file.");
    }
    m_position += taken;
    count -= taken;
  }
  if (m_position == m_in.size() && !fill(sp, log)) return log.fail("Failed to read final 0 byte.");
  if (m_in.data()[m_position++] != 0) return log.fail("Unexpected final 0 byte.");
  return true;
}

bool ScpStream::sendFileData(uint64_t count, _qvDataSource& source, SocketParams& sp, LogBase& log) {
  DataBuffer last;
  while (count > 0) {
    const std::optional<ByteView> chunk = source.nextChunk(std::min<uint64_t>(count, 256 * 1024), sp, log);
    if (!chunk) return false;
    if (chunk->empty()) return log.fail("The local file became shorter while it was sent.");
    count -= chunk->size();
    if (count > 0) {
      if (!send(*chunk, sp, log)) return false;
      continue;
    }
    // The last data and the 0 that ends it travel together, which saves the server a delayed ACK.
    last.append(*chunk);
  }
  last.appendChar(0);
  return send(last, sp, log) || log.fail("Failed to send the final 0 byte.");
}

bool ScpStream::sendFile(const ScpFileInfo& info, _qvDataSource& source, SocketParams& sp, LogBase& log) {
  const bool verbose = log.isVerbose();
  if (verbose) log.logInfo("Waiting for the initial ready response...");
  if (!readStatus(sp, log)) return false;
  if (verbose) log.logInfo("Sending file times...");
  if (!send(scpTimesMessage(info), sp, log)) return false;
  if (verbose) log.logInfo("Waiting for the next ready response...");
  if (!readStatus(sp, log)) return false;
  if (verbose) {
    log.logInfo("Sending file info...");
    log.logData("C_message", trimmed(scpFileMessage(info)));
  }
  if (!send(scpFileMessage(info), sp, log)) return false;
  if (verbose) log.logInfo("Waiting for the next ready response...");
  if (!readStatus(sp, log)) return false;
  if (verbose) log.logInfo("Sending file data...");
  return sendFileData(info.fileSize, source, sp, log);
}

bool ScpStream::receiveFileInfo(ScpFileInfo& info, SocketParams& sp, LogBase& log) {
  info = ScpFileInfo{};
  std::string line;
  if (!readLine(line, sp, log)) {
    log.logDataBool("sshEof", sp.sshChannelEof || receivedEof());
    log.logDataBool("sshChannelClosed", sp.sshChannelClosed);
    return false;
  }
  if (log.isVerbose() && !line.starts_with('\x01')) log.logData("fileInfo_responseLine", trimmed(line));

  std::string timeLine;
  if (line.starts_with('T')) {
    if (log.isVerbose()) log.logInfo("Sending 0 ready/continue byte..");
    if (!send(std::string_view{"\0", 1}, sp, log)) return false;
    timeLine = std::move(line);
    if (!readLine(line, sp, log)) return false;
  } else if (line == "E\n") {
    info.isEndOfDirectory = true;
    return true;
  }
  if (line.starts_with('\x01') || line.starts_with('\x02')) {
    info.warning = trimmed(std::string_view{line}.substr(1));
    log.logData("errorResponse", info.warning);
    if (!timeLine.empty() || line.starts_with('\x02')) return false;
    return true;
  }
  return parseScpAnnouncement(line, timeLine, info, log);
}

void ScpStream::abortRemainder(SocketParams& sp, LogBase& log) {
  if (log.isVerbose()) log.logInfo("Sending abort byte..");
  (void)send(std::string_view{"\x02"
                              "abort\n"},
             sp, log);
}

bool ScpStream::finish(bool sendClose, SocketParams& sp, LogBase& log) {
  {
    const CritSecExitor lock{m_stream->transport()->guard()};
    if (m_channel->receivedClose) {
      log.logInfo("Already received the channel CLOSE message.");
      return true;
    }
    if (sendClose) m_stream->transport()->channels().sendClose(*m_channel);
  }
  return m_stream->transport()->waitUntil([this] { return m_channel->isGone(); }, m_timeoutMs, sp, log);
}

bool ScpStream::receivedEof() const {
  const CritSecExitor lock{m_stream->transport()->guard()};
  return m_channel->receivedEof || m_channel->isGone();
}

std::string ScpStream::takeStderr() {
  const CritSecExitor lock{m_stream->transport()->guard()};
  std::string text{m_channel->exDataPickup.text()};
  m_channel->exDataPickup.clear();
  return text;
}

}  // namespace quorvan
