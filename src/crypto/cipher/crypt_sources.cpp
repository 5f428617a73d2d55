// Whole messages from a source to an output, in constant memory.
#include "core/log_base.h"
#include "crypto/cipher/crypt_context.h"
#include "files/io/data_source.h"
#include "files/io/output.h"

namespace quorvan {
namespace {

// Each pass reads one chunk, transforms it and writes the result. An empty chunk marks the end and
// triggers the final call, so a source with no data still gets its padding and tag.
bool pump(_qvCryptContext& context, DataBuffer& tag, _qvDataSource& source, std::optional<uint64_t> size,
          _qvOutput& output, _qvIoParams& io, LogBase& log) {
  const bool encrypts = context.direction() == CipherDirection::Encrypt;
  DataBuffer result;
  result.setSecure(!encrypts);

  uint64_t left = size.value_or(UINT64_MAX);
  for (bool isLast = false; !isLast;) {
    // Once `left` is 0 the source is not asked again. With a size of 100 and chunks of 64 and 36,
    // the third pass gets the empty view made here and finishes the message.
    const std::optional<ByteView> chunk = left > 0 ? source.nextChunk(left, io, log) : ByteView{};
    if (!chunk) return log.fail("Failed to read next chunk from data source");
    isLast = chunk->empty();
    left -= chunk->size();
    if (isLast && size && left > 0)
      return log.fail("The data source ended before all of its bytes were read.");

    // Drops the previous result, which is already written, because the context appends.
    result.shorten(result.size());
    if (!(isLast ? context.processFinalChunk({}, tag, result, log)
                 : context.processChunk(*chunk, result, log))) {
      return log.fail(encrypts ? "Failed to encrypt data source to output..."
                               : "Failed to decrypt data source to output...");
    }
    // Earlier results have already gone out when a later pass fails, so after a false return the
    // output may hold part of the message.
    if (!output.writeBytes(result, io, log)) return false;
  }
  return true;
}

}  // namespace

bool _qvCrypt::encryptSourceToOutput(CipherId id, _qvSymSettings& settings, _qvDataSource& source,
                                     std::optional<uint64_t> size, _qvOutput& output, _qvIoParams& io,
                                     LogBase& log) {
  LogContextExitor logContext{log, "encryptSourceToOutput"};
  auto context = _qvCryptContext::start(id, CipherDirection::Encrypt, settings, log);
  return context && pump(*context, settings.tag, source, size, output, io, log);
}

bool _qvCrypt::decryptSourceToOutput(CipherId id, const _qvSymSettings& settings, _qvDataSource& source,
                                     std::optional<uint64_t> size, _qvOutput& output, _qvIoParams& io,
                                     LogBase& log) {
  LogContextExitor logContext{log, "decryptSourceToOutput"};
  auto context = _qvCryptContext::start(id, CipherDirection::Decrypt, settings, log);
  // The tag is copied because pump takes it by non-const reference and these settings are const.
  DataBuffer expectedTag = settings.tag;
  return context && pump(*context, expectedTag, source, size, output, io, log);
}

}  // namespace quorvan
