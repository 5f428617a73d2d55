#include "archive/zip/zip_codecs.h"

#include "compress/deflate/deflate.h"
#include "core/log_base.h"

namespace quorvan::zip {
namespace {

bool deflateEntry(int level, _qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  Deflater deflater{level};
  DataBuffer ready;
  const auto write = [&](ByteView chunk) {
    ready.clear();
    deflater.write(chunk, ready);
    return output.writeBytes(ready, io, log);
  };
  if (!source.forEachChunk(write, io, log)) return false;

  ready.clear();
  deflater.finish(ready);
  return output.writeBytes(ready, io, log);
}

bool inflateEntry(Inflater::Format format, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                  LogBase& log) {
  Inflater inflater{format};
  const ByteSink sink = [&](ByteView bytes) { return output.writeBytes(bytes, io, log); };
  const auto write = [&](ByteView chunk) { return inflater.finished() || inflater.write(chunk, sink, log); };
  if (!source.forEachChunk(write, io, log)) return false;
  if (!inflater.finished()) return log.fail("The compressed data is cut short.");
  return true;
}

Failure unsupported(Method method, LogBase& log) {
  return log.fail("The compression method is not supported.", "compressionMethod", static_cast<int64_t>(method));
}

}  // namespace

void selectMethod(Method method, Record& record) {
  const bool isReadOnly = method == Method::Shrink || method == Method::Implode || method == Method::Deflate64;
  record.method = isReadOnly ? Method::Deflate : method;
  record.versionNeeded = method == Method::Lzma || method == Method::Ppmd ? 63 : method == Method::Bzip2 ? 46 : 20;
}

bool compress(Method method, int level, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
              LogBase& log) {
  switch (method) {
    case Method::Stored: return source.copyToOutput(output, io, log);
    case Method::Deflate: return deflateEntry(level, source, output, io, log);
    default: return unsupported(method, log);
  }
}

bool decompress(const Record& record, _qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  switch (record.method) {
    case Method::Stored: return source.copyToOutput(output, io, log);
    case Method::Deflate: return inflateEntry(Inflater::Format::Deflate, source, output, io, log);
    case Method::Deflate64: return inflateEntry(Inflater::Format::Deflate64, source, output, io, log);
    default: return unsupported(record.method, log);
  }
}

}  // namespace quorvan::zip
