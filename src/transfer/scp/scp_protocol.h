// The messages of the SCP protocol, the remote command line, and the one stream over an exec channel.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/data_buffer.h"
#include "net/ssh/channel_stream.h"

namespace quorvan {

class _qvDataSource;
class _qvOutput;

// One file or directory, as a T, C, D or E message announces it or as it is about to be announced.
struct ScpFileInfo {
  bool isDirectory = false;
  bool isEndOfDirectory = false;
  uint32_t permissions = 0644;
  int64_t lastModTime = 0;  // Unix seconds
  int64_t lastAccessTime = 0;
  bool hasTimes = false;
  std::string filename;  // a name, never a path
  uint64_t fileSize = 0;
  std::string relativePath;
  std::string warning;  // a server's 0x01 line in place of an announcement
};

// Parses "C0644 12 name" or "D0755 0 name" (without its LF), and the times of a "T" line if there was one.
[[nodiscard]] bool parseScpAnnouncement(std::string_view line, std::string_view timeLine, ScpFileInfo& info,
                                        LogBase& log);

// The T, C and D messages, with their LF.
std::string scpTimesMessage(const ScpFileInfo& info);
std::string scpFileMessage(const ScpFileInfo& info);
std::string scpDirMessage(uint32_t permissions, std::string_view name);

// A path as the remote shell must read it after the scp command, or nothing when no quoting makes it safe.
std::optional<std::string> scpCommandArgument(std::string_view path, LogBase& log);

// A name that may be announced in a C or D message: the message ends at its LF, so a CR in the name travels
// as it is, and only LF and NUL cannot.
bool isScpSendableName(std::string_view name);

// The remote scp program on a channel of its own, which is closed and released when this goes.
class ScpStream {
public:
  // Opens a session channel, sends the environment variables (a JSON object's members) and runs `command`.
  static std::unique_ptr<ScpStream> start(const Ref<SshTransport>& transport, std::string_view command,
                                          std::string_view environment, uint32_t timeoutMs, SocketParams& sp,
                                          LogBase& log);

  ScpStream(Ref<SshTransport> transport, Ref<SshChannel> channel, uint32_t timeoutMs);
  ~ScpStream();

  ScpStream(const ScpStream&) = delete;
  ScpStream& operator=(const ScpStream&) = delete;

  [[nodiscard]] bool send(ByteView bytes, SocketParams& sp, LogBase& log);
  [[nodiscard]] bool send(std::string_view text, SocketParams& sp, LogBase& log) {
    return send(asBytes(text), sp, log);
  }

  // One line through its LF, which stays in it; at most 64 KiB.
  [[nodiscard]] bool readLine(std::string& line, SocketParams& sp, LogBase& log);

  // The status byte that answers each message: 0 succeeds, 1 and a message fails (unless the message says
  // only that the times could not be set), anything else fails.
  [[nodiscard]] bool readStatus(SocketParams& sp, LogBase& log);

  // Exactly `count` bytes of file data, then the 0 that ends them.
  [[nodiscard]] bool receiveFileData(uint64_t count, _qvOutput& output, SocketParams& sp, LogBase& log);

  // The source's side of one file: ready, T, ready, C, ready, the data. Its acknowledgement is read by
  // whatever is sent next.
  [[nodiscard]] bool sendFile(const ScpFileInfo& info, _qvDataSource& source, SocketParams& sp, LogBase& log);

  // Exactly the announced size from the source, then the 0 that ends it.
  [[nodiscard]] bool sendFileData(uint64_t count, _qvDataSource& source, SocketParams& sp, LogBase& log);

  // The sink's side of an announcement: T (answered with 0), then C, D or E. A warning line (0x01) in its
  // place is kept in `warning` and succeeds, since the server goes on; a fatal one (0x02) fails.
  [[nodiscard]] bool receiveFileInfo(ScpFileInfo& info, SocketParams& sp, LogBase& log);

  // 0x02 and "abort\n": the protocol's fatal error.
  void abortRemainder(SocketParams& sp, LogBase& log);

  // Sends CLOSE if `sendClose`, and waits until the server's has come. True when it came.
  bool finish(bool sendClose, SocketParams& sp, LogBase& log);

  bool receivedEof() const;
  std::string takeStderr();

private:
  bool fill(SocketParams& sp, LogBase& log);

  Ref<SshChannelStream> m_stream;
  Ref<SshChannel> m_channel;
  uint32_t m_timeoutMs;
  DataBuffer m_in;
  size_t m_position = 0;
};

}  // namespace quorvan
