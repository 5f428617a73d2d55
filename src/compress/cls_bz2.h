#pragma once

#include "core/data_buffer.h"
#include "runtime/cls_base.h"

namespace quorvan {

// `Bz2`: bzip2 between files and memory.
class ClsBz2 final : public ClsBase {
public:
  using Bytes = std::optional<DataBuffer>;

  bool CompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events);
  Bytes CompressFileToMem(const XString& inPath, ProgressEvent* events);
  bool CompressMemToFile(ByteView data, const XString& outPath, ProgressEvent* events);
  Bytes CompressMemory(ByteView data, ProgressEvent* events);

  bool UncompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events);
  Bytes UncompressFileToMem(const XString& inPath, ProgressEvent* events);
  bool UncompressMemToFile(ByteView data, const XString& outPath, ProgressEvent* events);
  Bytes UncompressMemory(ByteView data, ProgressEvent* events);
};

}  // namespace quorvan
