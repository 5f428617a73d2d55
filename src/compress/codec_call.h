#pragma once

#include <functional>

#include "files/io/file_source.h"
#include "files/io/memory_source.h"
#include "files/io/output.h"
#include "platform/file_system.h"
#include "runtime/method_frame.h"

namespace quorvan {

// A whole pass of a codec.
using Codec = std::function<bool(_qvDataSource&, _qvOutput&, _qvIoParams&, LogBase&)>;

// The frame of a method that runs a codec from a file, bytes or text to a file, bytes or text:
//
//   CodecCall call{*this, "CompressFileToMem", events};
//   return call.finish(call.fromFile(path).toMemory(codec));
//
// Progress follows the input. An input that cannot be had is logged, and fails the second half.
class CodecCall : public MethodFrame {
public:
  using MethodFrame::MethodFrame;

  CodecCall& fromFile(std::string_view path);
  CodecCall& fromBytes(ByteView bytes);
  CodecCall& fromOwned(std::optional<DataBuffer> bytes);
  CodecCall& fromText(std::string_view text, std::string_view charset);

  // Spares a result in memory the cost of growing, which can exceed that of decoding it.
  CodecCall& expecting(size_t outputSize);

  std::optional<DataBuffer> toMemory(const Codec& codec);
  // Nothing, with a log line naming the charset, unless what the codec gives is all text in it; `undecodable`
  // is logged where the codec fails.
  std::optional<XString> toText(std::string_view charset, const Codec& codec,
                                std::string_view undecodable = {});

  // A failure leaves an earlier file as it was.
  // With `outsideIn`, `path` is a name from outside joined under that directory by the checked join: it is
  // reached as `FileSys::createOutsideName` reaches it, and a link there is replaced, never written through.
  [[nodiscard]] bool toFile(std::string_view path, const Codec& codec,
                            std::optional<std::string_view> outsideIn = {});

  // Replaces bytes that may be the input, on success only.
  [[nodiscard]] bool toReplace(DataBuffer& bytes, const Codec& codec);

  // Null without an input.
  _qvDataSource* source() { return m_source; }
  _qvIoParams& io() { return m_io; }

private:
  CodecCall& from(_qvDataSource& source);

  _qvIoParams m_io{monitor()};
  _qvFileDataSource m_file;
  _qvMemoryDataSource m_memory;
  _qvDataSource* m_source = nullptr;
  size_t m_expectedSize = 0;
};

// `outPath`; or, if that is a directory, the input's name in it, with the suffix or without its own.
std::string compressedPath(std::string_view inPath, std::string_view outPath, std::string_view suffix);
std::string uncompressedPath(std::string_view inPath, std::string_view outPath);

}  // namespace quorvan
