// Detached and opaque CMS signatures.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "files/fs/file_sys.h"
#include "files/io/file_source.h"
#include "files/io/memory_source.h"
#include "pki/cms/itida.h"
#include "pki/cms/signed_data_writer.h"
#include "pki/crypt2/cls_crypt2.h"
#include "runtime/method_frame.h"

namespace quorvan {

ClsCrypt2::Bytes ClsCrypt2::SignBytes(ByteView data, ProgressEvent* events) {
  MethodFrame call{*this, "SignBytes", events};
  return call.finish(sign(Signature::Detached, lent(data), call));
}

ClsCrypt2::Text ClsCrypt2::SignBytesENC(ByteView data, ProgressEvent* events) {
  MethodFrame call{*this, "SignBytesENC", events};
  return call.finish(toEncoded(sign(Signature::Detached, lent(data), call)));
}

ClsCrypt2::Bytes ClsCrypt2::SignString(const XString& text, ProgressEvent* events) {
  MethodFrame call{*this, "SignString", events};
  return call.finish(sign(Signature::Detached, fromText(text, call.log()), call));
}

ClsCrypt2::Text ClsCrypt2::SignStringENC(const XString& text, ProgressEvent* events) {
  MethodFrame call{*this, "SignStringENC", events};
  return call.finish(toEncoded(sign(Signature::Detached, fromText(text, call.log()), call)));
}

ClsCrypt2::Text ClsCrypt2::SignSbENC(const ClsStringBuilder& text, ProgressEvent* events) {
  MethodFrame call{*this, "SignSbENC", events};
  return call.finish(toEncoded(sign(Signature::Detached, fromText(text.view(), call.log()), call)));
}

ClsCrypt2::Bytes ClsCrypt2::OpaqueSignBytes(ByteView data, ProgressEvent* events) {
  MethodFrame call{*this, "OpaqueSignBytes", events};
  return call.finish(sign(Signature::Opaque, lent(data), call));
}

ClsCrypt2::Text ClsCrypt2::OpaqueSignBytesENC(ByteView data, ProgressEvent* events) {
  MethodFrame call{*this, "OpaqueSignBytesENC", events};
  return call.finish(toEncoded(sign(Signature::Opaque, lent(data), call)));
}

ClsCrypt2::Bytes ClsCrypt2::OpaqueSignString(const XString& text, ProgressEvent* events) {
  MethodFrame call{*this, "OpaqueSignString", events};
  return call.finish(sign(Signature::Opaque, fromText(text, call.log()), call));
}

ClsCrypt2::Text ClsCrypt2::OpaqueSignStringENC(const XString& text, ProgressEvent* events) {
  MethodFrame call{*this, "OpaqueSignStringENC", events};
  return call.finish(toEncoded(sign(Signature::Opaque, fromText(text, call.log()), call)));
}

ClsCrypt2::Text ClsCrypt2::SignBdENC(ClsBinData& data, ProgressEvent* events) {
  MethodFrame call{*this, "SignBdENC", events};
  return call.finish(toEncoded(signBd(Signature::Detached, data, call)));
}

bool ClsCrypt2::OpaqueSignBd(ClsBinData& data, ProgressEvent* events) {
  MethodFrame call{*this, "OpaqueSignBd", events};
  Bytes message = signBd(Signature::Opaque, data, call);
  if (!message) return call.fail();

  data.data() = std::move(*message);
  return call.finish(true);
}

bool ClsCrypt2::CreateDetachedSignature(const XString& inFile, const XString& sigFile) {
  MethodFrame call{*this, "CreateDetachedSignature"};
  return call.finish(signFile(Signature::Detached, inFile, sigFile, call));
}

bool ClsCrypt2::CreateP7S(const XString& inFilename, const XString& outFilename, ProgressEvent* events) {
  MethodFrame call{*this, "CreateP7S", events};
  call.log().logData("inFilename", inFilename);
  call.log().logData("outFilename", outFilename);
  return call.finish(signFile(Signature::Detached, inFilename, outFilename, call));
}

bool ClsCrypt2::CreateP7M(const XString& inPath, const XString& outPath, ProgressEvent* events) {
  MethodFrame call{*this, "CreateP7M", events};
  call.log().logData("inPath", inPath);
  call.log().logData("outPath", outPath);
  return call.finish(signFile(Signature::Opaque, inPath, outPath, call));
}

ClsCrypt2::Bytes ClsCrypt2::sign(Signature kind, const Bytes& data, MethodFrame& call) {
  if (!data) return std::nullopt;
  _qvMemoryDataSource source{data->view()};
  return signSource(kind, source, call);
}

// The bytes are taken out of the object meanwhile, since a progress callback could change it.
ClsCrypt2::Bytes ClsCrypt2::signBd(Signature kind, ClsBinData& data, MethodFrame& call) {
  DataBuffer content;
  content.swapWith(data.data());
  Bytes message = sign(kind, lent(content), call);
  content.swapWith(data.data());
  return message;
}

bool ClsCrypt2::signFile(Signature kind, std::string_view from, std::string_view to, MethodFrame& call) {
  _qvFileDataSource source;
  if (!source.openDataSourceFile(from, call.log())) return false;
  const Bytes message = signSource(kind, source, call);
  if (!message) return false;

  call.log().logDataLong("sigSize", std::ssize(*message));
  return FileSys::writeEntireFile(to, *message, call.log());
}

ClsCrypt2::Bytes ClsCrypt2::signSource(Signature kind, _qvDataSource& source, MethodFrame& call) {
  LogBase& log = call.log();
  const bool detached = kind == Signature::Detached;
  LogContextExitor context{log, detached ? "createDetachedSignature2" : "createOpaqueSignature"};
  if (m_signingCerts.empty()) return log.fail("No signing certificate(s) has been set.");
  const std::optional<HashId> hash = m_hash.id(log);
  if (!hash) return std::nullopt;

  SigningParams params{.signers = {},
                       .detached = detached,
                       .hash = *hash,
                       .usePss = m_signsWithPss,
                       .includeChain = m_includeCertChain && (detached || !signingAttrsHaveIcpBrasil())};
  for (const auto& cert : m_signingCerts) params.signers.push_back(withKnownKey(cert, log));

  const auto signAll = [&](_qvDataSource& content) {
    call.monitor()->progressReset(static_cast<int64_t>(content.getSize().value_or(0)));
    content.setProgressMode(true);
    return createPkcs7Signature(content, params, *this, getSystemCerts(), call.monitor(), log);
  };
  if (!detached || !canonicalizesItida()) return signAll(source);

  DataBuffer json;
  _qvIoParams io{call.monitor()};
  const auto canonical = source.readToEnd(json, io, log) ? canonicalizeItida(json, log) : std::nullopt;
  if (!canonical) return std::nullopt;
  _qvMemoryDataSource canonicalSource{asBytes(*canonical)};
  return signAll(canonicalSource);
}

}  // namespace quorvan
