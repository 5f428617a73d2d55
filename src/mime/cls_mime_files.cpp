// Bodies of the script's `Mime` from files and into files.
#include <algorithm>

#include "basics/cls_string_array.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "mime/cls_mime.h"
#include "mime/content_types.h"
#include "mime/header_line.h"
#include "mime/header_signed_body.h"
#include "mime/mime_field.h"
#include "mime/mime_message.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

bool isSevenBit(ByteView bytes) {
  return std::ranges::all_of(bytes, [](uint8_t b) { return b < 0x80; });
}

// Removes the first line that starts with `marker`, its line end included.
void removeLineStarting(std::string& text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return;
  const size_t end = text.find('\n', at);
  text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// A PKCS #7 file in text form is PEM or bare base64 (RFC 7468); the part holds the DER.
DataBuffer pkcs7FromText(std::string_view text, LogBase& log) {
  log.logInfo("Input file contains only 7bit bytes, perhaps this is Base64 encoded data?");
  std::string body{text};
  removeLineStarting(body, "-----BEGIN PKCS7-----");
  removeLineStarting(body, "-----END PKCS7-----");
  DataBuffer der = ContentCoding::decodeBase64(body);
  log.logDataLong("NumBytesAfterBase64Decoding", static_cast<int64_t>(der.size()));
  return der;
}

// The type comes from the extension. Text keeps its bytes: UTF-8 is labelled so, and other 8-bit text is sent
// in quoted-printable under the charset the part had, or none.
bool fillFromFile(MimeMessage2& part, std::string_view path, bool asAttachment, LogBase& log) {
  auto data = FileSys::readEntireFile(path, log);
  if (!data) return false;
  if (data->empty()) return log.fail("File is empty.");
  const std::string_view fileName = _qvFilePath::getFinalPathPart(path);
  std::string_view type = contentTypeFromFilename(fileName);
  if (type.empty()) type = "application/octet-stream";
  // The file's own name goes into the header of an attachment: one with a line break, which the file
  // system allows, is refused as a caller's text would be, before the part is changed.
  const bool isText = beginsWithIgnoreCase(type, "text/");
  const std::optional<std::string_view> line = headerLineValue(fileName);
  if (!line && (asAttachment || !isText))
    return log.fail("The file's name holds a CR or LF, which would end its header line.");
  const std::string name{line.value_or("")};
  if ((equalsIgnoreCase(type, "application/x-pkcs7-mime") ||
       equalsIgnoreCase(type, "application/pkcs7-mime")) &&
      isSevenBit(data->view()))
    *data = pkcs7FromText(data->text(), log);
  const std::string disposition = part.getDisposition().empty() ? "attachment" : part.getDisposition();
  // The body is held as UTF-8 and written in the part's charset, so 8-bit text that is not UTF-8, and 7-bit
  // text in a stateful charset, is read strictly in that charset and keeps the file's bytes, which the
  // writers put back; text the charset does not read fails here, before the part is changed.
  // Text behind a byte-order mark is read in the charset that the mark names, whatever the part said.
  std::optional<XString> text;
  const int shown = isText ? codePageShownBy(data->view()) : codepage::kNone;
  const std::string_view markedLabel =
      shown != codepage::kNone && shown != codepage::kUtf8 && shown != part.getCodePage()
          ? CharsetNaming::labelFor(shown, data->view())
          : std::string_view{};
  const int codePage = markedLabel.empty() ? part.getCodePage() : shown;
  const bool sevenBit = isSevenBit(data->view());
  if (isText && codePage != 0 && codePage != 65001 &&
      (sevenBit ? codepage::isStateful(codePage) : !conformsTo(codepage::kUtf8, data->view()))) {
    const std::string charset{markedLabel.empty() ? std::string{part.getCharsetName()}
                                                  : std::string{markedLabel}};
    text = ClsBase::charsetBytesToText(charset, data->view(), log);
    if (!text) return false;
  }

  if (!part.setContentTypeFields({.type = type, .name = "", .protocol = "", .micalg = "", .boundary = ""},
                                 log))
    return false;
  if (!isText) {
    part.removeCharset(log);
    part.setDisposition(disposition, name, log);
    part.setTransferEncoding("base64", log);
    part.setName(name, log);
    part.setBodyBytes(data->view());
    return true;
  }
  if (sevenBit && part.getCharsetName().empty()) (void)part.setCharset("us-ascii", log);
  // A UTF-8 label, which reads no other bytes as they are, stands over 8-bit bytes only where they are UTF-8;
  // others go under none.
  if (!sevenBit && conformsTo(codepage::kUtf8, data->view()))
    (void)part.setCharset("utf-8", log);
  else if (!sevenBit && markedLabel.empty() && codePage == codepage::kUtf8)
    part.removeCharset(log);
  if (!markedLabel.empty()) (void)part.setCharset(markedLabel, log);
  part.setTransferEncoding(sevenBit ? "7bit" : "quoted-printable", log);
  if (asAttachment) {
    part.setDisposition(disposition, name, log);
    part.setName(name, log);
  }
  if (text)
    part.setBodyReadFrom(data->view(), text->getUtf8(), codePage);
  else
    part.setBodyBytes(data->view());
  return true;
}

}  // namespace

bool ClsMime::SetBodyFromFile(const XString& path) {
  MethodFrame call{*this, "SetBodyFromFile"};
  call.log().logData("path", path);
  MimeMessage2* part = requireEntity(call.log());
  return call.finish(part && fillFromFile(*part, path, false, call.log()));
}

bool ClsMime::AppendPartFromFile(const XString& path) {
  MethodFrame call{*this, "AppendPartFromFile"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  auto appended = std::make_unique<MimeMessage2>();
  if (!fillFromFile(*appended, path, true, call.log())) return call.fail();
  if (!readyForPart(*part, *appended, call.log())) return call.fail();
  part->addPart(std::move(appended));
  return call.finish(true);
}

bool ClsMime::SaveBody(const XString& path) {
  MethodFrame call{*this, "SaveBody"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  const int codePage = part->getCodePage();
  const bool convert = beginsWithIgnoreCase(part->typeAsRead(), "text/") && codePage != 0 &&
                       codePage != 65001 && !part->isHeldAsReceived();
  // Text read from bytes that its label still reads goes back in them, and so does text under no charset.
  const DataBuffer* came =
      beginsWithIgnoreCase(part->typeAsRead(), "text/") ? part->receivedBodyUnderLabel() : nullptr;
  const std::optional<DataBuffer> bytes = came      ? std::optional<DataBuffer>{*came}
                                          : convert ? part->textInCodePage(codePage, call.log())
                                                    : std::optional<DataBuffer>{part->getBodyDb()};
  if (!bytes) return call.fail();
  return call.finish(FileSys::writeEntireFile(path, bytes->view(), call.log()));
}

// Each leaf with a file name, under its last element and a name of its own; only files written are listed.
// A leaf that is not written fails the call, which goes on with the others and lists what it wrote.
Ref<ClsStringArray> ClsMime::ExtractPartsToFiles(const XString& directory) {
  MethodFrame call{*this, "ExtractPartsToFiles"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  std::vector<std::string> paths;
  const bool all = part->extractPartsToFiles(paths, directory, call.log());
  Ref<ClsStringArray> list = makeRef<ClsStringArray>();
  for (const std::string& path : paths) list->appendUtf8(path);
  if (!all) {
    (void)call.fail("A part was not written.");
    return list;
  }
  return call.finish(list);
}

std::optional<XString> ClsMime::GetBodyEncoded() {
  LightFrame call{*this, "GetBodyEncoded"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  DataBuffer encoded;
  if (!part->getMimeBodyEncodedDb(encoded, call.log())) return call.fail();
  // Bytes written as they are are text in the part's charset, and read in it, as `GetMime` reads them: 8-bit
  // bytes under no charset that are not UTF-8 as Latin-1, and each sequence that the charset lacks as U+FFFD,
  // which `GetBodyBinary` keeps as bytes.
  const int codePage = part->getCodePage();
  const bool unlabelled = codePage == codepage::kNone || codePage == codepage::kUtf8;
  if (is7bit(encoded.text())) return XString{encoded.text()};
  if (std::optional<std::string> utf8 = unlabelled ? utf8TextOf(encoded.view()) : std::nullopt)
    return XString{std::move(*utf8)};
  const int from = codePage == codepage::kNone ? codepage::kLatin1 : codePage;
  call.log().logData("charset", codePage == codepage::kNone
                                    ? std::string{CharsetNaming::codePageToCharset(from)}
                                    : std::string{part->getCharsetName()});
  if (codePage == codepage::kLatin1 && !readsBackAsText(*part, false, call.log())) return call.fail();
  if (std::optional<std::string> text = wholeBytesToText(encoded.view(), from, call.log()))
    return XString{std::move(*text)};
  std::optional<std::string> shown = bytesToShownText(encoded.view(), from);
  if (!shown) return call.fail();
  call.log().logInfo("What the charset lacks in the body reads as U+FFFD.");
  return XString{std::move(*shown)};
}

std::optional<XString> ClsMime::GetEntireHead() {
  LightFrame call{*this, "GetEntireHead"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  std::optional<std::string> head;
  {
    // A text result: names beyond ASCII are written in UTF-8, as GetMime writes them, the entity being the
    // top of what it writes.
    const TextResultScope asText;
    const HeaderSignatureOverScope over{part->header()};
    head = part->getHeaderText(call.log());
  }
  if (!head) return call.fail();
  // Bytes that are text in no charset read as U+FFFD, as GetMime shows them.
  if (!isUtf8Text(*head)) {
    std::optional<std::string> shown = bytesToShownText(asBytes(*head), codepage::kUtf8);
    if (!shown) return call.fail();
    call.log().logError("The header as written is not all text in its charset.");
    call.log().logInfo("What the charset lacks in the header reads as U+FFFD.");
    head = std::move(shown);
  }
  return XString{std::move(*head)};
}

std::optional<XString> ClsMime::GetEntireBody() {
  LightFrame call{*this, "GetEntireBody"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  const SignedBodyTextScope signedBody;
  std::optional<XString> text = mimeAsText(*part, true, call.log());
  if (text && signedBody.refused(call.log())) return call.fail();
  return call.finish(std::move(text));
}

}  // namespace quorvan
