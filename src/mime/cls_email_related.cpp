// The related items of the script's `Email`, the images and files that its HTML body refers to: adding them
// by Content-ID or by Content-Location, reading, renaming, saving and dropping them.
#include <algorithm>

#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/fs/temp_file.h"
#include "files/time/sys_time.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/header_line.h"
#include "mime/mime_message.h"
#include "runtime/method_frame.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

std::string withoutAngleBrackets(std::string_view id) {
  std::string out{id};
  removeAnyOf(out, "<>");
  return out;
}

// Every LF gets a CR before it where it has none.
std::string withCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

// The msg-id of a part's Content-ID without its angle brackets.
std::string ClsEmail::contentIdOf(const Email2& part) {
  return std::string{contentIdWithoutBrackets(part.header().getMimeFieldUtf8("Content-ID").value_or(""))};
}

// The characters that no file name may hold go; a colon stays only as a drive prefix. Of what remains only
// the last element is used, so that nothing is written outside the directory.
std::string ClsEmail::safeSaveName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '|')
      out += '_';
    else if (c == '\t')
      out += ' ';
    else if (c != '<' && c != '>' && c != '*' && c != '?' && c != '"')
      out += c;
  }
  const size_t colon = out.find(':');
  const bool drive = colon == 1 && isAlpha(out[0]);
  if (colon != std::string::npos && !drive) std::replace(out.begin(), out.end(), ':', '_');
  std::string last{_qvFilePath::getFinalPathPart(out)};
  if (last == "." || last == "..") last.clear();
  return last;
}

// A name read from the part's Content-Location (`fromLocation`) that holds a login is the path after its
// host, or the host where none follows, made safe: a password names no file. A name the part gives itself is
// made safe as it stands, whatever it spells.
std::string ClsEmail::safeSaveName(std::string_view name, bool fromLocation) {
  if (!fromLocation) return safeSaveName(name);
  const std::string_view location = trimmed(name);
  if (const std::optional<LinkLogin> login = locationLogin(location))
    return safeSaveName(location.substr(login->rest));
  return safeSaveName(withoutAuthorityLogin(location));
}

// Writes `bytes` as `name` in `directory`. An existing file is replaced with OverwriteExisting, and otherwise
// left alone while a new name beside it takes the bytes; with `keepSame`, a file that holds the bytes already
// is only touched. The name written is returned.
std::optional<std::string> ClsEmail::saveIntoDirectory(const XString& directory, const std::string& requested,
                                                       ByteView bytes, bool keepSame, LogBase& log) {
  const std::string dir{trimmed(directory.view())};
  if (!dir.empty() && !FileSys::ensureDir(dir, log)) {
    log.logError("Directory does not exist and cannot be created.");
    log.logData("directory", dir);
    return std::nullopt;
  }
  const auto path = _qvFilePath::checkedJoinFilename(dir.empty() ? "." : dir, requested, log);
  if (!path) return std::nullopt;
  // The name as the join made it fit for the disk, which the other paths below take too.
  const std::string name{_qvFilePath::getLocalName(*path)};
  const bool overwrite = m_email->common()->m_overwriteExisting;
  log.logDataBool("OverwriteExisting", overwrite);
  // A link is an existing name, wherever it leads; it is never written through.
  LogNull quiet;
  if (FileSys::checkExistence(*path, quiet, platform::Links::Keep) != FileSys::Existence::Missing &&
      !overwrite) {
    if (keepSame && FileSys::getFileType(*path, quiet) == FileSys::FileType::Regular &&
        FileSys::fileSize64(*path, log) == bytes.size()) {
      const auto existing = FileSys::readOutsideName(dir.empty() ? "." : dir, *path, log);
      if (existing && existing->view().size() == bytes.size() &&
          std::equal(bytes.begin(), bytes.end(), existing->view().begin())) {
        log.logInfo("File contents are same as file on disk.");
        (void)FileSys::setLastModTime(*path, QuorvanFileTime::getCurrentGmt(), log);
        return name;
      }
    }
    auto unique = FileSys::writeTempFile(dir.empty() ? "." : dir, name, bytes, log);
    if (!unique)
      return log.fail(keepSame ? "Failed to get temporary filename for saving attached file."
                               : "Failed to get temp filename for saving related item.");
    log.logData("uniqueFilenameUtf8", *unique);
    return std::string{_qvFilePath::getFinalPathPart(*unique)};
  }
  if (!FileSys::writeOutsideName(dir.empty() ? "." : dir, *path, bytes, log)) return std::nullopt;
  log.logData("savedUtf8", *path);
  return name;
}

Email2* ClsEmail::relatedItem(int index, LogBase& log) {
  const std::vector<Email2*> items = m_email->getRelatedItems();
  if (index < 0 || static_cast<size_t>(index) >= items.size()) {
    log.logDataLong("indexOutOfRange", index);
    return nullptr;
  }
  return items[static_cast<size_t>(index)];
}

std::optional<XString> ClsEmail::addRelated(const XString& name, ByteView data, bool byCid, LogBase& log,
                                            int codePage, CharsetNaming::Lead lead) {
  auto part = Email2::createRelatedFromData(m_email->commonRef(), name, "", data, byCid, log);
  if (!part) return log.fail("Failed to add related content");
  // Bytes made from text in a charset are labelled with it, and not converted again when written.
  if (codePage != codepage::kNone) part->keepOwnCharset(codePage, log, lead);
  std::string contentId = withoutAngleBrackets(part->contentId());
  ownBodyBecomesPart(log);
  m_email->addRelatedPart(std::move(part), log);
  if (byCid) log.logData("contentId", contentId);
  return XString{std::move(contentId)};
}

std::optional<XString> ClsEmail::AddRelatedBd(const XString& filename, ClsBinData& data) {
  MethodFrame call{*this, "AddRelatedBd"};
  if (!m_email) return call.fail("No internal email object");
  return call.finish(addRelated(filename, data.data().view(), true, call.log()));
}

Attempt ClsEmail::AddRelatedData2(ByteView data, const XString& filenameInHtml) {
  MethodFrame call{*this, "AddRelatedData2"};
  if (!m_email) return {.succeeded = call.finish(false)};
  return {.succeeded = call.finish(addRelated(filenameInHtml, data, false, call.log()).has_value())};
}

bool ClsEmail::AddRelatedBd2(ClsBinData& data, const XString& filenameInHtml) {
  MethodFrame call{*this, "AddRelatedBd2"};
  if (!m_email) return call.fail("No internal email object");
  return call.finish(addRelated(filenameInHtml, data.data().view(), false, call.log()).has_value());
}

std::optional<XString> ClsEmail::AddRelatedFile(const XString& path) {
  MethodFrame call{*this, "AddRelatedFile"};
  if (!m_email) return call.fail("No internal email object");
  auto part = Email2::createRelatedFromFile(m_email->commonRef(), path, "", "", true, call.log());
  if (!part) return call.fail("Failed to add related file");
  std::string contentId = withoutAngleBrackets(part->contentId());
  ownBodyBecomesPart(call.log());
  m_email->addRelatedPart(std::move(part), call.log());
  call.log().logData("ContentID", contentId);
  return XString{std::move(contentId)};
}

bool ClsEmail::AddRelatedFile2(const XString& path, const XString& filenameInHtml) {
  MethodFrame call{*this, "AddRelatedFile2"};
  if (!m_email) return call.fail("No internal email object");
  auto part =
      Email2::createRelatedFromFile(m_email->commonRef(), path, filenameInHtml, "", false, call.log());
  if (!part) return call.fail("Failed to add related file");
  ownBodyBecomesPart(call.log());
  m_email->addRelatedPart(std::move(part), call.log());
  return true;
}

// The text goes in the charset given, with the byte-order mark that the charset has. A name that selects
// no charset writes UTF-8, and the bytes are labelled so.
std::optional<ClsEmail::CharsetText> ClsEmail::textInCharset(const XString& text, const XString& charsetName,
                                                             LogBase& log) {
  _qvCharset charset;
  if (!charset.setByNameForText(trimmed(charsetName.view()))) {
    log.logError("Character encoding conversion failed.");
    log.logData("Charset", charsetName.view());
    return std::nullopt;
  }
  CharsetText out;
  out.codePage = charset.getCodePage();
  const bool marked = charset.wantsBom(true);
  if (marked) out.lead = CharsetNaming::Lead::Mark;
  EncodingConvert convert;
  const bool converted = marked ? convert.EncConvertWithBom(65001, out.codePage, text.bytes(), out.bytes, log)
                                : convert.EncConvertText(out.codePage, text.view(), out.bytes, log);
  // A look-alike for a character that the charset lacks fails as a lost one does.
  if (!converted || !readsBackAs(out.bytes.view(), out.codePage, text.view())) {
    log.logError("Character encoding conversion failed.");
    log.logData("Charset", charsetName.view());
    return std::nullopt;
  }
  return out;
}

std::optional<XString> ClsEmail::AddRelatedString(const XString& filename, const XString& content,
                                                  const XString& charset) {
  MethodFrame call{*this, "AddRelatedString"};
  if (!m_email) return call.fail("No internal email object");
  if (!Email2::headerText(filename.view(), "Content-Disposition", call.log())) return call.fail();
  if (!Email2::headerText(charset.view(), "Content-Type", call.log())) return call.fail();
  const auto bytes = textInCharset(content, charset, call.log());
  if (!bytes) return call.fail();
  return addRelated(XString{std::string{trimmed(filename.view())}}, bytes->bytes.view(), true, call.log(),
                    bytes->codePage, bytes->lead);
}

Attempt ClsEmail::AddRelatedString2(const XString& filenameInHtml, const XString& content,
                                    const XString& charset) {
  MethodFrame call{*this, "AddRelatedString2"};
  if (!m_email) return {.succeeded = call.finish(false)};
  if (!Email2::headerText(filenameInHtml.view(), "Content-Disposition", call.log()))
    return {.succeeded = call.finish(false)};
  if (!Email2::headerText(charset.view(), "Content-Type", call.log()))
    return {.succeeded = call.finish(false)};
  const auto bytes = textInCharset(content, charset, call.log());
  if (!bytes) return {.succeeded = call.finish(false)};
  const bool added = addRelated(XString{std::string{trimmed(filenameInHtml.view())}}, bytes->bytes.view(),
                                false, call.log(), bytes->codePage, bytes->lead)
                         .has_value();
  return {.succeeded = added};
}

void ClsEmail::AddRelatedHeader(int index, const XString& fieldName, const XString& value) {
  MethodFrame call{*this, "AddRelatedHeader"};
  if (!m_email) return (void)call.fail("No internal email object");
  call.log().logDataLong("index", index);
  const auto line = headerLineValue(value.view());
  if (!line) return (void)call.fail("The text holds a CR or LF, which would end its header line.");
  (void)call.finish(index >= 0 &&
                    m_email->setRelatedHeaderField(static_cast<size_t>(index), fieldName, *line, call.log()));
}

std::optional<XString> ClsEmail::GetRelatedContentID(int index) {
  MethodFrame call{*this, "GetRelatedContentID"};
  if (!m_email) return call.fail("No internal email object");
  const Email2* item = relatedItem(index, call.log());
  if (!item) return call.fail();
  return XString{contentIdOf(*item)};
}

std::optional<XString> ClsEmail::GetRelatedContentLocation(int index) {
  MethodFrame call{*this, "GetRelatedContentLocation"};
  if (!m_email) return call.fail("No internal email object");
  const Email2* item = relatedItem(index, call.log());
  if (!item) return call.fail();
  return XString{std::string{trimmed(item->header().getMimeFieldUtf8("Content-Location").value_or(""))}};
}

std::optional<XString> ClsEmail::GetRelatedContentType(int index) {
  MethodFrame call{*this, "GetRelatedContentType"};
  if (!m_email) return call.fail("No internal email object");
  const Email2* item = relatedItem(index, call.log());
  if (!item) return call.fail();
  return XString{item->contentType()};
}

std::optional<XString> ClsEmail::GetRelatedAttr(int index, const XString& fieldName,
                                                const XString& attrName) {
  MethodFrame call{*this, "GetRelatedAttr"};
  if (!m_email) return call.fail("No internal email object");
  const Email2* item = relatedItem(index, call.log());
  if (!item) return call.fail();
  auto value = item->header().getSubFieldUtf8(fieldName, attrName);
  if (!value) {
    call.log().logData("fieldName", fieldName.view());
    call.log().logData("attrName", attrName.view());
    return call.fail();
  }
  return call.finish(std::optional<XString>{std::move(*value)});
}

std::optional<XString> ClsEmail::relatedString(int index, const XString& charset, bool crlf, LogBase& log) {
  if (!m_email) return log.fail("This is an empty email object.");
  const Email2* item = relatedItem(index, log);
  if (!item) return std::nullopt;
  std::optional<XString> text = attachmentText(
      item->body().view(), charset.view(),
      item->header().getSubFieldUtf8("Content-Type", "charset").value_or(""), log, "related item");
  if (text && crlf) text = XString{withCrLf(text->getUtf8())};
  return text;
}

std::optional<XString> ClsEmail::GetRelatedString(int index, const XString& charset) {
  MethodFrame call{*this, "GetRelatedString"};
  return call.finish(relatedString(index, charset, false, call.log()));
}

std::optional<XString> ClsEmail::GetRelatedStringCrLf(int index, const XString& charset) {
  MethodFrame call{*this, "GetRelatedString"};
  return call.finish(relatedString(index, charset, true, call.log()));
}

bool ClsEmail::SetRelatedFilename(int index, const XString& filename) {
  MethodFrame call{*this, "SetRelatedFilename"};
  if (!m_email) return call.fail("No internal email object");
  call.log().logDataLong("index", index);
  call.log().logData("filename", filename.view());
  const auto name = headerLineValue(filename.view());
  if (!name) return call.fail("The text holds a CR or LF, which would end its header line.");
  Email2* item = relatedItem(index, call.log());
  if (!item) return call.fail();
  item->setFilename(*name, call.log());
  return call.finish(true);
}

// The name is the item's own, made safe; without one, its content-type name, its Content-Location or a
// generated "relatedItemN".
bool ClsEmail::SaveRelatedItem(int index, const XString& directory) {
  MethodFrame call{*this, "SaveRelatedItem"};
  if (!m_email) return call.fail("No internal email object");
  Email2* item = relatedItem(index, call.log());
  if (!item) return call.fail();
  bool fromLocation = false;
  const std::string original = item->getAttachmentFilename(call.log(), &fromLocation);
  // A name read from its Content-Location may be a URL holding a login.
  call.log().logData("filenameUtf8", withStoredLoginMasked(original));
  std::string name = safeSaveName(original, fromLocation);
  if (name.empty()) name = safeSaveName(item->contentTypeParams().m_name);
  if (name.empty())
    name = safeSaveName(item->header().getMimeFieldUtf8("Content-Location").value_or(""), true);
  if (name.empty()) name = "relatedItem" + std::to_string(index);
  const auto saved = saveIntoDirectory(directory, name, item->body().view(), false, call.log());
  if (!saved) return call.fail();
  if (*saved != original) item->setFilename(*saved, call.log());
  return call.finish(true);
}

void ClsEmail::DropRelatedItem(int index) {
  MethodFrame call{*this, "DropRelatedItem"};
  call.log().logDataLong("index", index);
  if (m_email && index >= 0) m_email->dropRelatedItem(static_cast<size_t>(index));
}

void ClsEmail::DropRelatedItems() {
  MethodFrame call{*this, "DropRelatedItems"};
  if (m_email) m_email->dropRelatedItems();
}

}  // namespace quorvan
