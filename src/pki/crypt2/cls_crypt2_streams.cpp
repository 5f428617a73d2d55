// Encryption and decryption of streams and files.
#include "basics/cls_stream.h"
#include "files/io/file_output.h"
#include "files/io/file_source.h"
#include "files/stream/stream_adapters.h"
#include "pki/crypt2/cls_crypt2.h"
#include "runtime/method_frame.h"

namespace quorvan {

bool ClsCrypt2::EncryptStream(ClsStream& stream, ProgressEvent* events) {
  MethodFrame call{*this, "EncryptStream", events};
  return call.finish(transformStream(CipherDirection::Encrypt, stream.pipe(), *call.monitor(), call.log()));
}

bool ClsCrypt2::DecryptStream(ClsStream& stream, ProgressEvent* events) {
  MethodFrame call{*this, "DecryptStream", events};
  return call.finish(transformStream(CipherDirection::Decrypt, stream.pipe(), *call.monitor(), call.log()));
}

bool ClsCrypt2::QvEncryptFile(const XString& inputFile, const XString& outputFile, ProgressEvent* events) {
  MethodFrame call{*this, "QvEncryptFile", events};
  return call.finish(
      qvEncDecFile(CipherDirection::Encrypt, inputFile, outputFile, *call.monitor(), call.log()));
}

bool ClsCrypt2::QvDecryptFile(const XString& inputFile, const XString& outputFile, ProgressEvent* events) {
  MethodFrame call{*this, "QvDecryptFile", events};
  return call.finish(
      qvEncDecFile(CipherDirection::Decrypt, inputFile, outputFile, *call.monitor(), call.log()));
}

bool ClsCrypt2::transformStream(CipherDirection direction, StreamPipe& pipe, ProgressMonitor& monitor,
                                LogBase& log) {
  const auto engine = [&](_qvDataSource& source, _qvOutput& output) {
    const auto size = static_cast<int64_t>(source.getSize().value_or(0));
    log.logDataLong("streamSize", size);
    monitor.progressReset(size);
    source.setProgressMode(true);

    _qvIoParams io{monitor};
    return checkAlgorithmName(log) && transformSource(direction, source, output, io, log);
  };
  return pumpStream(pipe, engine, log);
}

bool ClsCrypt2::transformSource(CipherDirection direction, _qvDataSource& source, _qvOutput& output,
                                _qvIoParams& io, LogBase& log) {
  const auto write = [&](const Bytes& bytes) { return bytes && output.writeBytes(*bytes, io, log); };
  if (needsWholeMessage()) {
    DataBuffer whole;
    return source.readToEnd(whole, io, log) && write(transformWhole(direction, whole, log));
  }

  Message message{direction};
  const auto consume = [&](ByteView chunk) { return write(transformPiece(message, chunk, false, log)); };
  return source.forEachChunk(consume, io, log) && write(transformPiece(message, {}, true, log));
}

// The output takes the place of `to` only when all went well, so a wrong tag leaves no file and `to` may be
// `from`.
bool ClsCrypt2::qvEncDecFile(CipherDirection direction, std::string_view from, std::string_view to,
                             ProgressMonitor& monitor, LogBase& log) {
  LogContextExitor context{log, "qvEncDecFile"};
  if (!checkAlgorithmName(log)) return false;
  log.logData("inputFile", from);
  log.logData("outputFile", to);
  log.logData("encryptionMethod", cipherAlgIdToName(m_cipher));

  _qvFileDataSource source;
  if (!source.openDataSourceFile(from, log)) return false;
  const auto size = static_cast<int64_t>(source.getSize().value_or(0));
  log.logDataLong("inFileSize", size);
  monitor.progressReset(size);
  source.setProgressMode(true);

  OutputFile output;
  _qvIoParams io{monitor};
  const auto run = [&] {
    if (needsWholeMessage()) return transformSource(direction, source, output, io, log);
    if (!prepareCipher(log)) return false;

    // A copy, because a progress callback may change the settings.
    _qvSymSettings settings = m_settings;
    if (direction == CipherDirection::Decrypt)
      return _qvCrypt::decryptSourceToOutput(m_cipher, settings, source, std::nullopt, output, io, log);
    if (!_qvCrypt::encryptSourceToOutput(m_cipher, settings, source, std::nullopt, output, io, log))
      return false;
    m_settings.tag = settings.tag;
    return true;
  };
  return output.create(to, log) && run() && output.commit(log);
}

}  // namespace quorvan
