#include "basics/cls_stream.h"

#include <algorithm>

#include "basics/stream_call.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// The pump tries again after every time-out: this keeps one of 0 from spinning.
constexpr uint32_t leastPumpWaitMs = 50;

}  // namespace

void ClsStream::put_VerboseLogging(bool verbose) {
  ClsBase::put_VerboseLogging(verbose);
  for (_qvLogger* log : {&m_readLog, &m_writeLog, &m_pumpLog}) log->setVerbose(verbose);
}

void ClsStream::put_DebugLogFilePath(const XString& path) {
  ClsBase::put_DebugLogFilePath(path);
  for (_qvLogger* log : {&m_readLog, &m_writeLog, &m_pumpLog}) log->setDebugLogFilePath(path);
}

void ClsStream::put_Length(int64_t length) {
  m_pipe.changeSettings(
      [&](StreamSettings& settings) { settings.declaredLength = std::max<int64_t>(length, -1); });
}

int ClsStream::get_Length32() {
  const int64_t length = get_Length();
  return length > INT32_MAX ? 0 : static_cast<int>(length);
}

void ClsStream::put_SinkFile(const XString& path) {
  m_pipe.changeSettings([&](StreamSettings& settings) { settings.sinkFile = path.view(); });
}

void ClsStream::put_SinkFileAppend(bool append) {
  m_pipe.changeSettings([&](StreamSettings& settings) { settings.sinkFileAppend = append; });
}

void ClsStream::put_SourceFile(const XString& path) {
  m_pipe.changeSettings([&](StreamSettings& settings) { settings.source.path = path.view(); });
}

void ClsStream::put_SourceFilePart(int part) {
  if (part >= 0) m_pipe.changeSettings([&](StreamSettings& settings) { settings.source.part = part; });
}

void ClsStream::put_SourceFilePartSize(int size) {
  if (size >= 0) m_pipe.changeSettings([&](StreamSettings& settings) { settings.source.partSize = size; });
}

bool ClsStream::SetSinkStream(ClsStream& other) {
  const LightFrame call{*this, "SetSinkStream"};
  m_pipe.setSinkStream(other.m_pipe);
  return true;
}

bool ClsStream::SetSourceStream(ClsStream& other) {
  const LightFrame call{*this, "SetSourceStream"};
  m_pipe.setSourceStream(other.m_pipe);
  return true;
}

bool ClsStream::SetSourceBytes(ByteView bytes) {
  const LightFrame call{*this, "SetSourceBytes"};
  m_pipe.setSourceBytes(DataBuffer{bytes});
  return true;
}

bool ClsStream::SetSourceString(const XString& text, const XString& charset) {
  LightFrame call{*this, "SetSourceString"};
  DataBuffer bytes;
  if (!text.getConvertedByName(charset, bytes, m_writesBom)) {
    return call.log().fail("Failed to convert to the charset.", "charset", charset.view());
  }

  m_pipe.setSourceBytes(std::move(bytes));
  return true;
}

void ClsStream::Reset() {
  const LightFrame call{*this, "Reset"};
  m_pipe.reset();
  m_text.restart();
}

bool ClsStream::RunStream(ProgressEvent* events) {
  // The pump's log is in use when this fails.
  if (!m_pipe.startRunning(false)) return MethodFrame{*this, "RunStream"}.fail("Stream is already running.");

  StreamCall call{*this, m_pumpLog, "RunStream", events, _qvErrorLog::Preamble::Full};
  ProgressMonitor& monitor = *call.progressMonitor;
  monitor.progressReset(std::max<int64_t>(m_pipe.getStreamLength(), 0));
  monitor.progressInfo("stream", "starting");

  // A source file that changed while it was read ends the sink's data with a failure, so that a request
  // body or a file fed from it is never taken as complete.
  const bool isPumped = pump(call) && m_pipe.sourceFileKeptItsSize(call.log());
  const bool success = m_pipe.closeSink(isPumped, call.log()) && isPumped;
  m_pipe.stopRunning();

  monitor.progressInfo("stream", "finished");
  monitor.progressInfo("success", success ? "1" : "0");
  return call.finish(success);
}

bool ClsStream::pump(StreamCall& call) {
  LogBase& log = call.log();
  LogNull quiet;
  DataBuffer chunk;

  for (ReceiveResult result = ReceiveResult::Received; result != ReceiveResult::Ended; chunk.clear()) {
    result = m_pipe.readFromSource(chunk, std::max(m_pipe.readTimeoutMs.load(), leastPumpWaitMs), call, log);
    if (result == ReceiveResult::Failed && !call.takeTimedOut()) return false;
    if (chunk.empty()) continue;

    if (!m_pipe.writeStreamBytes(chunk, call, log)) return false;

    // An abort stays with the monitor, and stops the next read.
    (void)call.consumeProgress(chunk.size(), quiet);
  }

  if (log.isVerbose()) log.logInfo("endOfStream..");
  return true;
}

}  // namespace quorvan
