// Encryption and decryption in memory: the forms of the arguments and results.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "pki/crypt2/cls_crypt2.h"
#include "runtime/method_frame.h"

namespace quorvan {

// Puts one public method in front of the byte-level workers encryptBytesNew and decryptBytesNew
// for each form of argument and result. A method opens a MethodFrame, turns its input into
// optional bytes with lent, fromText or fromEncoded, hands them to a worker and passes the outcome
// to finish or fail. An empty optional stands for failure, so most calls can be nested and a
// failed conversion travels on without a check between the steps. The methods that write into a
// caller's object do test the result, because it must hold a value before it is moved out.
ClsCrypt2::Bytes ClsCrypt2::EncryptBytes(ByteView data) {
  MethodFrame call{*this, "EncryptBytes"};
  // The third argument is true in the four methods that hand raw bytes back to the caller. Those
  // that encode the result, read it as text or store it in an object leave it at its default.
  return call.finish(encryptBytesNew(lent(data), call.log(), true));
}

ClsCrypt2::Text ClsCrypt2::EncryptBytesENC(ByteView data) {
  MethodFrame call{*this, "EncryptBytesENC"};
  return call.finish(toEncoded(encryptBytesNew(lent(data), call.log())));
}

ClsCrypt2::Bytes ClsCrypt2::EncryptString(const XString& text) {
  MethodFrame call{*this, "EncryptString"};
  return call.finish(encryptBytesNew(fromText(text, call.log()), call.log(), true));
}

ClsCrypt2::Text ClsCrypt2::EncryptStringENC(const XString& text) {
  MethodFrame call{*this, "EncryptStringENC"};
  return call.finish(toEncoded(encryptBytesNew(fromText(text, call.log()), call.log())));
}

ClsCrypt2::Text ClsCrypt2::EncryptEncoded(const XString& encodedData) {
  MethodFrame call{*this, "EncryptEncoded"};
  return call.finish(toEncoded(encryptBytesNew(fromEncoded(encodedData, call.log()), call.log())));
}

bool ClsCrypt2::EncryptBd(ClsBinData& data) {
  MethodFrame call{*this, "EncryptBd"};
  Bytes encrypted = encryptBytesNew(lent(data.data()), call.log());
  // The input comes from this same buffer, so the result is built apart and moved in last. On
  // failure nothing is assigned.
  if (encrypted) data.data() = std::move(*encrypted);
  return call.finish(encrypted.has_value());
}

bool ClsCrypt2::EncryptSb(const ClsStringBuilder& text, ClsBinData& out) {
  MethodFrame call{*this, "EncryptSb"};
  // Unlike EncryptBd, this empties its target before the work starts, so a failed call does not
  // leave an earlier result in it.
  out.data().clear();
  Bytes encrypted = encryptBytesNew(fromText(text.view(), call.log()), call.log());
  if (encrypted) out.data() = std::move(*encrypted);
  return call.finish(encrypted.has_value());
}

ClsCrypt2::Text ClsCrypt2::EncryptSecureENC(const ClsSecureString& text) {
  MethodFrame call{*this, "EncryptSecureENC"};
  const Text secret = text.getSecStringX(call.log());
  // Tested here because the next line dereferences the secret.
  if (!secret) return call.fail();
  return call.finish(toEncoded(encryptBytesNew(fromText(*secret, call.log()), call.log())));
}

ClsCrypt2::Bytes ClsCrypt2::DecryptBytes(ByteView data) {
  MethodFrame call{*this, "DecryptBytes"};
  return call.finish(decryptBytesNew(lent(data), call.log(), true));
}

ClsCrypt2::Bytes ClsCrypt2::DecryptBytesENC(const XString& encodedData) {
  MethodFrame call{*this, "DecryptBytesENC"};
  return call.finish(decryptBytesNew(fromEncoded(encodedData, call.log()), call.log(), true));
}

ClsCrypt2::Text ClsCrypt2::DecryptString(ByteView data) {
  MethodFrame call{*this, "DecryptString"};
  return call.finish(toText(decryptBytesNew(lent(data), call.log()), call.log()));
}

ClsCrypt2::Text ClsCrypt2::DecryptStringENC(const XString& encodedData) {
  MethodFrame call{*this, "DecryptStringENC"};
  return call.finish(toText(decryptBytesNew(fromEncoded(encodedData, call.log()), call.log()), call.log()));
}

ClsCrypt2::Text ClsCrypt2::DecryptEncoded(const XString& encodedData) {
  MethodFrame call{*this, "DecryptEncoded"};
  // The plain bytes go out encoded rather than through toText, so they need not be text.
  return call.finish(toEncoded(decryptBytesNew(fromEncoded(encodedData, call.log()), call.log())));
}

bool ClsCrypt2::DecryptBd(ClsBinData& data) {
  MethodFrame call{*this, "DecryptBd"};
  Bytes plain = decryptBytesNew(lent(data.data()), call.log());
  if (plain) data.data() = std::move(*plain);
  return call.finish(plain.has_value());
}

bool ClsCrypt2::DecryptSb(ClsBinData& data, ClsStringBuilder& out) {
  MethodFrame call{*this, "DecryptSb"};
  Bytes plain = decryptBytesNew(lent(data.data()), call.log());
  // One test covers a failed decryption and bytes that do not convert. The move further down
  // relies on text having a value only if plain has one.
  const Text text = toText(plain, call.log());
  if (!text) return call.fail();

  // Neither object is touched until both steps have succeeded. The text is added to what out
  // already holds, while data is replaced.
  out.append(*text);
  data.data() = std::move(*plain);
  return call.finish(true);
}

bool ClsCrypt2::DecryptSecureENC(const XString& encodedData, ClsSecureString& out) {
  MethodFrame call{*this, "DecryptSecureENC"};
  Text text = toText(decryptBytesNew(fromEncoded(encodedData, call.log()), call.log()), call.log());
  if (!text) return call.fail();

  // Marked before it is handed on, because the string holds decrypted text.
  text->setSecure();
  // The verdict is that of the append, so a secret that could not be stored fails the whole call.
  return call.finish(out.appendSecStr(*text, call.log()));
}

}  // namespace quorvan
