/*
 * Declares a class whose methods pair an input (a file, bytes or text) with an output of one of
 * the same three kinds, for both directions of the codec. Results in memory come back as
 * optionals, and results in files as a bool.
 */
#pragma once

#include "core/data_buffer.h"
#include "runtime/cls_base.h"

namespace quorvan {

// `UnixCompress`: ".Z" data between files, memory and text. It also uncompresses gzip data.
class ClsUnixCompress final : public ClsBase {
public:
  using Bytes = std::optional<DataBuffer>;
  using Text = std::optional<XString>;

  bool CompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events);
  Bytes CompressFileToMem(const XString& inPath, ProgressEvent* events);
  // An empty optional is not the same as a buffer of no bytes, so a caller tests the optional
  // itself and not the size.
  Bytes CompressMemory(ByteView data);
  bool CompressMemToFile(ByteView data, const XString& outPath);
  Bytes CompressString(const XString& text, const XString& charset);
  bool CompressStringToFile(const XString& text, const XString& charset, const XString& outPath);

  bool UncompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events);
  Bytes UncompressFileToMem(const XString& inPath, ProgressEvent* events);
  Text UncompressFileToString(const XString& inPath, const XString& charset, ProgressEvent* events);
  Bytes UncompressMemory(ByteView data);
  bool UncompressMemToFile(ByteView data, const XString& outPath);
  Text UncompressString(ByteView data, const XString& charset);

  // Defined in archive/.
  bool UnTarZ(const XString& inPath, const XString& untarRoot, bool noAbsolute, ProgressEvent* events);
};

}  // namespace quorvan
