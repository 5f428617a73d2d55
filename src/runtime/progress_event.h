#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/bytes.h"

namespace quorvan {

class ClsTask;

// How a long operation reports to its caller. Every event does nothing unless overridden. A method that
// can report takes a `ProgressEvent*` last, which is null when nobody listens.
class ProgressEvent {
public:
  using Text = std::string_view;

  virtual ~ProgressEvent() = default;

  // An answer of true asks the operation to abort.
  virtual bool PercentDone(uint32_t /*percent*/) { return false; }
  virtual bool AbortCheck() { return false; }
  virtual bool HttpRedirect(Text /*currentUrl*/, Text /*redirectUrl*/) { return false; }
  virtual bool FileAdded(Text /*path*/, int64_t /*size*/) { return false; }
  virtual bool FileZipped(Text /*path*/, int64_t /*size*/, int64_t /*compressedSize*/) { return false; }
  virtual bool FileUnzipped(Text /*path*/, int64_t /*size*/, int64_t /*compressedSize*/,
                            bool /*isDirectory*/) {
    return false;
  }

  // An answer of true leaves the one item out.
  virtual bool BeginDownloadFile(Text /*path*/) { return false; }
  virtual bool BeginUploadFile(Text /*path*/) { return false; }
  virtual bool VerifyDownloadDir(Text /*path*/) { return false; }
  virtual bool VerifyUploadDir(Text /*path*/) { return false; }
  virtual bool VerifyDeleteDir(Text /*path*/) { return false; }
  virtual bool VerifyDeleteFile(Text /*path*/) { return false; }
  virtual bool NextTarFile(Text /*path*/, int64_t /*size*/, bool /*isDirectory*/) { return false; }
  virtual bool ToBeAdded(Text /*path*/, int64_t /*size*/) { return false; }
  virtual bool DirToBeAdded(Text /*path*/) { return false; }
  virtual bool ToBeZipped(Text /*path*/, int64_t /*size*/) { return false; }
  virtual bool ToBeUnzipped(Text /*path*/, int64_t /*size*/, int64_t /*compressedSize*/,
                            bool /*isDirectory*/) {
    return false;
  }

  virtual void ProgressInfo(Text /*name*/, Text /*value*/) {}
  virtual void TaskCompleted(ClsTask& /*task*/) {}
  virtual void TextData(Text /*text*/) {}
  virtual void BinaryData(ByteView /*bytes*/) {}
  virtual void SendRate(int64_t /*byteCount*/, uint32_t /*bytesPerSecond*/) {}
  virtual void ReceiveRate(int64_t /*byteCount*/, uint32_t /*bytesPerSecond*/) {}
  virtual void EndDownloadFile(Text /*path*/, int64_t /*byteCount*/) {}
  virtual void EndUploadFile(Text /*path*/, int64_t /*byteCount*/) {}
  virtual void HttpChunked() {}
  virtual void HttpBeginReceive() {}
  virtual void HttpEndReceive(bool /*success*/) {}
  virtual void HttpBeginSend() {}
  virtual void HttpEndSend(bool /*success*/) {}
  virtual void EmailReceived(Text /*subject*/, Text /*fromAddress*/, Text /*fromName*/, Text /*returnPath*/,
                             Text /*date*/, Text /*uidl*/, uint32_t /*size*/) {}
  virtual void SkippedForUnzip(Text /*path*/, int64_t /*size*/, int64_t /*compressedSize*/,
                               bool /*isDirectory*/) {}
  virtual void AddFilesBegin() {}
  virtual void AddFilesEnd() {}
  virtual void WriteZipBegin() {}
  virtual void WriteZipEnd() {}
  virtual void UnzipBegin() {}
  virtual void UnzipEnd() {}

  // Whether the operation runs as a task.
  virtual bool isAsync() const { return false; }

  // Whether anyone reads PercentDone, so that an operation may skip the work of finding its total.
  virtual bool listensToPercentDone() const { return true; }

  // From any thread: the operation stops at its next progress check.
  void requestAbort() { m_abortRequested = true; }
  void clearAbortRequest() { m_abortRequested = false; }
  bool isAbortRequested() const { return m_abortRequested.load(std::memory_order_relaxed); }

private:
  std::atomic<bool> m_abortRequested = false;
};

}  // namespace quorvan
