#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "files/io/data_source.h"
#include "files/io/output.h"
#include "transfer/sftp/sftp_channel.h"
#include "transfer/sftp/sftp_server_quirks.h"

namespace quorvan {

// What a run of reads or writes learnt of the server's answers.
struct SftpTransferResult {
  uint64_t bytes = 0;                  // written to the output, or acknowledged by the server
  bool sawEof = false;                 // the server answered SSH_FX_EOF
  std::optional<uint32_t> failStatus;  // a status other than OK and EOF
  std::string failMessage;
};

// Reads a range of an open file with many READ requests in flight. The replies may come in any order and
// carry less than was asked for; the output gets the data in the order of the file, without a gap.
class SftpReadPipeline {
public:
  struct Range {
    uint64_t offset = 0;
    std::optional<uint64_t> count;  // none reads to the end of the file
    bool sizeIsKnown = false;       // a short reply within the count is a gap to ask for again
  };

  SftpReadPipeline(SftpChannel& channel, ByteView handle, const SftpReadLimits& limits, uint32_t timeoutMs,
                   std::atomic<uint64_t>* xferCount)
      : m_channel{channel},
        m_handle{handle},
        m_requestSize{limits.requestSize},
        m_maxRequests{limits.maxRequests},
        m_timeoutMs{timeoutMs},
        m_xferCount{xferCount} {}

  [[nodiscard]] bool run(const Range& range, _qvOutput& output, SocketParams& sp, LogBase& log);
  const SftpTransferResult& result() const { return m_result; }

  static constexpr uint64_t bytesInFlight = 2 * 1024 * 1024;

private:
  struct Request {
    uint64_t offset = 0;
    uint32_t size = 0;
    bool isRetry = false;
  };

  bool sendRequests(SocketParams& sp, LogBase& log);
  bool onReply(const SftpReply& reply, SocketParams& sp, LogBase& log);
  bool onData(const Request& request, ByteView data, _qvOutput& output, SocketParams& sp, LogBase& log);
  bool flush(_qvOutput& output, SocketParams& sp, LogBase& log);
  bool mayAskAgain(uint64_t gapStart) const;
  void requeueGaps();

  SftpChannel& m_channel;
  ByteView m_handle;
  uint32_t m_requestSize;
  uint32_t m_maxRequests;
  uint32_t m_timeoutMs;
  std::atomic<uint64_t>* m_xferCount;  // read by other threads as it grows
  _qvOutput* m_output = nullptr;

  uint64_t m_end = UINT64_MAX;  // of the range
  bool m_sizeIsKnown = false;
  uint64_t m_next = 0;            // where the next new request starts
  uint64_t m_eofAt = UINT64_MAX;  // the least offset answered with EOF
  uint64_t m_written = 0;         // the output has all before this
  uint64_t m_highestData = 0;     // the end of the furthest data received
  uint64_t m_pendingBytes = 0;
  std::map<uint32_t, Request> m_inFlight;
  std::map<uint64_t, DataBuffer> m_early;  // data that came before data in front of it
  std::map<uint64_t, uint64_t> m_gaps;     // start and size of what short replies left out
  std::vector<std::pair<uint64_t, uint64_t>> m_retries;
  SftpTransferResult m_result;
  DataBuffer m_packets;
};

// Writes a source to an open file with many WRITE requests in flight, each answered by its own status. A
// server may carry the writes out in any order, so after a run that failed, later bytes may be on the disk
// where earlier ones are not: `endAtConfirmed` then makes the file end where every answer confirmed it.
class SftpWritePipeline {
public:
  // `maxWrites` bounds the writes in flight; 0 leaves only the bound on their bytes.
  SftpWritePipeline(SftpChannel& channel, ByteView handle, uint32_t chunkSize, uint32_t maxWrites,
                    uint32_t timeoutMs, std::atomic<uint64_t>* xferCount)
      : m_channel{channel},
        m_handle{handle},
        m_chunkSize{chunkSize},
        m_maxWrites{maxWrites},
        m_timeoutMs{timeoutMs},
        m_xferCount{xferCount} {}

  // True only when every write was answered OK. `nextOffset` then lies after the last byte. After a failure
  // the caller must call `endAtConfirmed`, which settles the writes still in flight.
  [[nodiscard]] bool run(uint64_t offset, _qvDataSource& source, SocketParams& sp, LogBase& log);
  const SftpTransferResult& result() const { return m_result; }
  uint64_t nextOffset() const { return m_offset; }

  // After a failed run, and before anything else is sent: waits for the answers that can still come, whatever
  // stopped the run, and sets the file's size to `confirmedEnd` where the writes made it longer. False, with
  // a log line, where the stream is broken or the server would not tell or set the size: the file may then be
  // as long as what was sent, with bytes missing.
  [[nodiscard]] bool endAtConfirmed(uint32_t protocolVersion, LogBase& log);
  // The handle was opened to append: the server puts each write at the file's end, whatever its offset, so
  // `endAtConfirmed` finds the end from the size that the server reports, less the bytes of the writes it
  // carried out, and where a write was never answered cuts nothing.
  void appendsAtEnd() { m_appends = true; }
  // The end of the bytes from the run's start that the server confirmed without a gap.
  uint64_t confirmedEnd() const { return m_confirmedEnd; }

  static constexpr uint64_t bytesInFlight = 2 * 1024 * 1024;

private:
  struct Write {
    uint64_t offset = 0;
    uint32_t size = 0;
  };

  bool awaitReply(SocketParams& sp, LogBase& log);
  bool onReply(const SftpReply& reply, SocketParams& sp, LogBase& log);
  // The writes sent go in flight; where the send failed, the stream may hold a part of one.
  bool sendBatch(DataBuffer& packets, std::vector<std::pair<uint32_t, Write>>& batch, SocketParams& sp,
                 LogBase& log);
  bool setSize(uint32_t protocolVersion, uint64_t size, LogBase& log);
  std::optional<uint64_t> remoteSize(uint32_t protocolVersion, LogBase& log);
  bool cutAppended(uint32_t protocolVersion, uint64_t confirmed, LogBase& log);
  bool cutTo(uint32_t protocolVersion, uint64_t size, LogBase& log);

  SftpChannel& m_channel;
  ByteView m_handle;
  uint32_t m_chunkSize;
  uint32_t m_maxWrites;
  uint32_t m_timeoutMs;
  std::atomic<uint64_t>* m_xferCount;  // read by other threads as it grows
  uint64_t m_start = 0;                // where the run began
  uint64_t m_offset = 0;               // the end of what was sent
  uint64_t m_pendingBytes = 0;
  uint64_t m_firstFailed = UINT64_MAX;  // the offset of the first write refused
  uint64_t m_confirmedEnd = 0;
  bool m_streamWhole = true;  // false once a send or a read left the SFTP stream out of step
  bool m_appends = false;
  std::map<uint32_t, Write> m_inFlight;
  SftpTransferResult m_result;
};

// A server that opens a small window gets writes that fit into it many times over. 0 is a window not known.
uint32_t windowedChunkSize(uint32_t chunkSize, uint32_t serverInitialWindow);

// The code and message of a STATUS reply's body; false when it is cut short.
bool parseStatus(ByteView body, uint32_t& code, std::string& message);

}  // namespace quorvan
