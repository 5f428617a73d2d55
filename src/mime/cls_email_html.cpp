// An HTML e-mail and files: inline images made related items, the message as a web archive, and the HTML
// unpacked into a folder with its related parts.
#include <unordered_map>

#include "core/ascii.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "crypto/random/quorvan_rand.h"
#include "docmodel/html/html_help.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/fs/temp_file.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/html_relink.h"
#include "mime/mhtml_unpack.h"
#include "platform/file_system.h"
#include "runtime/method_frame.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

constexpr size_t maxDataUrlToken = 50;

std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A folder name as the caller gave it, trimmed, without the double quotes that may enclose it. A quote
// inside the name is part of it.
std::string cleanedDirectory(const XString& text) {
  std::string_view directory = trimmed(text.getUtf8());
  if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"')
    directory = trimmed(directory.substr(1, directory.size() - 2));
  return std::string{directory};
}

}  // namespace

void ClsEmail::put_UnpackUseRelPaths(bool relative) {
  const CritSecExitor lock{*this};
  m_unpackUseRelPaths = relative;
}

// One pass over the HTML's src attributes, as the tokenizer finds them: each data URL of an image becomes a
// related item, and the same URL again names the same item. One that does not decode fails the call, and
// ends it with the images before it moved.
bool ClsEmail::ConvertInlineImages() {
  MethodFrame call{*this, "ConvertInlineImages"};
  LogBase& log = call.log();
  std::string html;
  WholeText whole{log};
  if (!getHtmlBodyUtf8(html, log, &whole)) return call.fail("No HTML body found.");
  if (!wholeOrFail(whole)) return call.fail();

  std::unordered_map<std::string, std::string> cidByUrl;
  bool success = true;
  const auto convertOne = [&](const std::string& url) -> std::optional<std::string> {
    if (const auto known = cidByUrl.find(url); known != cidByUrl.end()) return "cid:" + known->second;
    const size_t semicolon = url.find(';');
    if (semicolon == std::string::npos)
      return log.fail("Did not find semicolon terminating the image content-type");
    std::string type = url.substr(5, semicolon - 5);
    if (type.size() > maxDataUrlToken) return log.fail("Invalid image content-type (too large)");
    replaceFirstOccurrence(type, "jpg", "jpeg");
    const size_t comma = url.find(',', semicolon);
    if (comma == std::string::npos) return log.fail("Did not find comma terminating the image encoding name");
    const std::string encoding = url.substr(semicolon + 1, comma - semicolon - 1);
    if (encoding.size() > maxDataUrlToken) return log.fail("Invalid image encoding name (too large)");
    DataBuffer data;
    if (!data.appendEncoded(std::string_view{url}.substr(comma + 1), encoding))
      return log.fail("The image data does not decode.", "encoding", encoding);
    std::string digits = QuorvanRand::randomEncoded(6, "hex").value_or("");
    toUpperCase(digits);
    const size_t slash = type.find('/');
    const std::string name =
        "image_" + digits + "." + (slash == std::string::npos ? std::string{"jpeg"} : type.substr(slash + 1));
    const std::optional<XString> cid = AddRelatedData(XString{name}, data.view());
    if (!cid) return std::nullopt;
    const std::string id{trimmed(cid->getUtf8(), "<>")};
    cidByUrl.emplace(url, id);
    return "cid:" + id;
  };
  const size_t moved = relinkAttributes(html, [&](const HtmlLink& link) -> std::optional<std::string> {
    if (!success || link.name != "src") return std::nullopt;
    const std::string url = htmlAttributeUrl(link.value);
    if (!beginsWithIgnoreCase(url, "data:image")) return std::nullopt;
    std::optional<std::string> cid = convertOne(url);
    if (!cid) success = false;
    return cid;
  });
  if (moved != 0) {
    SetHtmlBody(XString{html});
    log.logDataLong("numImagesMoved", static_cast<int64_t>(cidByUrl.size()));
  }
  return call.finish(success);
}

std::optional<XString> ClsEmail::CreateTempMht(const XString& inPath) {
  MethodFrame call{*this, "CreateTempMht"};
  LogBase& log = call.log();
  log.logData("inPath", inPath.getUtf8());
  if (!m_email) return call.fail("No internal email object");

  // A copy of the message whose body is HTML, keeping only the attachments that the HTML refers to.
  std::string html;
  WholeText whole{log};
  (void)getHtmlBodyUtf8(html, log, &whole);
  if (!wholeOrFail(whole)) return call.fail();
  std::unique_ptr<Email2> copy = m_email->cloneToMht2(html, log);
  if (!copy) return call.fail();
  // The file is a stored text of the message, which names its UIDL as SaveEml's does.
  copy->nameFetchUidlInText(log);
  copy->prepareTransferEncodings(log);
  std::string text;
  if (!copy->assembleMimeBody(text, {}, log)) return call.fail();
  copy.reset();

  std::optional<std::string> written;
  if (!inPath.isEmpty()) {
    if (FileSys::writeEntireFile(inPath.getUtf8(), asBytes(text), log)) written = inPath.getUtf8();
  } else {
    // A name that no one else can take first, readable by its owner only.
    written = FileSys::writeTempFile(FileSys::getTempDirectory(), "tmpMht.mht", asBytes(text), log);
    if (!written) log.logError("Failed to get temp path for MHT");
  }
  if (!written) return call.fail();
  log.logData("outPath", *written);
  return call.finish(std::optional<XString>{XString{*written}});
}

bool ClsEmail::unpackHtml(std::string_view prefix, std::string_view unpackDir, std::string_view partsDir,
                          std::string_view urlPath, std::string_view htmlFilename, bool wholePage,
                          std::string* htmlOut, LogBase& log) {
  std::optional<std::string> written = m_email->writtenMime(log);
  if (!written) return false;
  std::string mime = std::move(*written);
  MhtmlUnpack unpacker;
  unpacker.m_filenamePrefix = prefix;
  unpacker.m_writeHtmlFile = htmlOut == nullptr;
  unpacker.m_keepWholeHtml = wholePage;
  unpacker.m_relativeLinkPaths = prefix.empty() && m_unpackUseRelPaths;
  unpacker.m_partsDirectory = partsDir;
  unpacker.m_partsUrlPath = urlPath;
  unpacker.m_htmlFilename = htmlFilename;
  unpacker.m_unpackDirectory = unpackDir;
  return unpacker.unpackMime(mime, htmlOut, log);
}

bool ClsEmail::UnpackHtml(const XString& unpackDir, const XString& htmlFilename, const XString& partsDir) {
  MethodFrame call{*this, "UnpackHtml"};
  LogBase& log = call.log();
  std::string directory = cleanedDirectory(unpackDir);
  std::string parts = cleanedDirectory(partsDir);
  const std::string filename{trimmed(htmlFilename.getUtf8())};
  log.logData("unpackDir", directory);
  log.logData("htmlFilename", filename);
  log.logData("partsDir", parts);
  log.logDataLong("useRelativePaths", m_unpackUseRelPaths);
  if (!m_email || m_email->getHtmlAlternativeIndex() < 0)
    return call.fail("This email does not have an HTML body!");
  if (filename.empty()) return call.fail("HTML filename argument is empty.");
  if (directory.empty()) directory = ".";
  if (parts.empty()) parts = "html_parts";
  return call.finish(unpackHtml({}, directory, parts, {}, filename, true, nullptr, log));
}

// Every file of the folder whose name begins with the prefix goes; folders stay. A prefix that names folders
// names the folder too, through the checked join, as the unpack writes there; one that leads out, or passes a
// folder that is a link, deletes nothing.
void ClsEmail::deleteUnpackedFiles(std::string_view directory, std::string_view prefix, LogBase& log) {
  const std::optional<std::string> pattern = _qvFilePath::checkedJoinFilename(
      directory, std::string{prefix} + "*", log, _qvFilePath::SavedNameFolders::Inside);
  if (!pattern) return;
  log.logData("deletePattern", *pattern);
  const std::string folder{_qvFilePath::getLocalDirectory(*pattern)};
  if (!FileSys::noLinkBelow(directory, folder, log)) return;
  std::string_view start = _qvFilePath::getLocalName(*pattern);
  start.remove_suffix(1);
  std::vector<platform::DirectoryEntry> entries;
  if (platform::listDirectory(folder, entries)) return;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.kind == platform::FileKind::Directory || !entry.name.starts_with(start)) continue;
    (void)FileSys::deleteFile(_qvFilePath::joinLocal(folder, entry.name), log);
  }
}

std::optional<std::string> ClsEmail::aspUnpack(const XString& prefix, const XString& saveDir,
                                               const XString& urlPath, bool cleanFiles, bool returnHtml,
                                               LogBase& log) {
  const std::string ownPrefix{trimmed(prefix.getUtf8())};
  const std::string directory{trimmed(saveDir.getUtf8())};
  const std::string path{trimmed(urlPath.getUtf8())};
  log.logData("prefix", ownPrefix);
  log.logData("saveDir", directory);
  log.logData("urlPath", withAuthorityPasswordMasked(path));
  log.logDataLong("cleanFiles", cleanFiles);
  if (!m_email) return log.fail("No internal email object");
  if (directory.empty()) return log.fail("No save directory");
  if (cleanFiles) deleteUnpackedFiles(directory, ownPrefix, log);

  const std::string page = ownPrefix + "Email.html";
  if (m_email->getHtmlAlternativeIndex() >= 0) {
    std::string out;
    if (!unpackHtml(ownPrefix, directory, ".", path, page, !returnHtml, returnHtml ? &out : nullptr, log))
      return log.fail("Unpack failed.");
    return out;
  }
  std::string text;
  if (DataBuffer plain; getMbPlainTextBodyDb("utf-8", plain, log))
    text = plain.text();
  else if (!getHtmlOrMainBodyUtf8(text, log))
    return std::nullopt;
  if (returnHtml) return "<pre>" + xmlEscaped(text) + "</pre>";
  const std::string document =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" "
      "/></head><body><pre>" +
      xmlEscaped(text) + "</pre></body></html>";
  MhtmlUnpack unpacker;
  unpacker.m_unpackDirectory = directory;
  unpacker.m_htmlFilename = page;
  if (!unpacker.writeTextPage(document, log)) return std::nullopt;
  return std::string{};
}

bool ClsEmail::AspUnpack(const XString& prefix, const XString& saveDir, const XString& urlPath,
                         bool cleanFiles) {
  MethodFrame call{*this, "AspUnpack"};
  return call.finish(aspUnpack(prefix, saveDir, urlPath, cleanFiles, false, call.log()).has_value());
}

std::optional<DataBuffer> ClsEmail::AspUnpack2(const XString& prefix, const XString& saveDir,
                                               const XString& urlPath, bool cleanFiles) {
  MethodFrame call{*this, "AspUnpack2"};
  std::optional<std::string> html = aspUnpack(prefix, saveDir, urlPath, cleanFiles, true, call.log());
  if (!html) return call.fail();
  return call.finish(std::optional<DataBuffer>{DataBuffer{asBytes(*html)}});
}

}  // namespace quorvan
