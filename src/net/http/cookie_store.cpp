#include "net/http/cookie_store.h"

#include <unordered_set>

#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "core/url_operations.h"
#include "docmodel/xml/xml_parser.h"
#include "docmodel/xml/xml_writer.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"
#include "platform/ip_text.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

// What a cookie's name may hold and a tag may not.
constexpr std::pair<std::string_view, std::string_view> tagEscapes[] = {
    {"*", "__ASTERISK__"}, {"|", "__VERTBAR__"}, {"%", "__PCT__"}, {"[", "__LBRACK__"}, {"]", "__RBRACK__"},
};

std::string tagOf(std::string name) {
  for (const auto& [plain, escaped] : tagEscapes) replaceAllOccurrences(name, plain, escaped);
  return name;
}

std::string nameOf(std::string tag) {
  for (const auto& [plain, escaped] : tagEscapes) replaceAllOccurrences(tag, escaped, plain);
  return tag;
}

std::optional<_qvCookie> readCookie(const TreeNode& element) {
  const auto attribute = [&](std::string_view name) { return element.getAttributeValue(name).value_or(""); };
  const TreeNode* content = element.getFirstChild();
  const auto afterDomain = separateAt(attribute("key"), ",");
  const auto afterPath = afterDomain ? separateAt(afterDomain->after, ",") : std::nullopt;
  if (!content || !afterPath || afterDomain->before.empty() || afterPath->after.empty()) return std::nullopt;

  _qvCookie cookie;
  cookie.domain = normalizeCookieDomain(afterDomain->before);
  cookie.path = afterPath->before;
  cookie.name = afterPath->after;

  // The tag tells where a path with commas ends, but only the key can hold every name.
  const std::string taggedName = nameOf(content->getTag());
  if (afterPath->after.ends_with(',' + taggedName)) {
    cookie.path = afterDomain->after.substr(0, afterDomain->after.size() - taggedName.size() - 1);
    cookie.name = taggedName;
  }

  cookie.value.setFromUtf8(content->getContent());
  cookie.expire = attribute("expire");
  cookie.secure = attribute("secure") == "yes";
  return cookie;
}

void setOrRemove(AttributeSet& attributes, std::string_view name, std::string value) {
  if (value.empty()) {
    attributes.removeAllNamed(name);
    return;
  }
  for (XmlAttribute& attribute : attributes.all()) {
    if (attribute.name != name) continue;

    attribute.value = std::move(value);
    return;
  }
  attributes.addAttribute(name, std::move(value));
}

void writeCookie(const _qvCookie& cookie, const std::string& key, TreeNode& element) {
  AttributeSet& attributes = element.editAttributes();
  setOrRemove(attributes, "key", key);
  setOrRemove(attributes, "v", std::to_string(cookie.version));
  setOrRemove(attributes, "expire", cookie.expire);
  setOrRemove(attributes, "priority", cookie.priority);
  setOrRemove(attributes, "maxAge", cookie.maxAge ? std::to_string(*cookie.maxAge) : "");
  setOrRemove(attributes, "secure", cookie.secure ? "yes" : "");
  setOrRemove(attributes, "discard", cookie.discard ? "yes" : "");

  element.removeAllChildren();
  element.insertNewChild(0, tagOf(cookie.name), cookie.value);
}

// Whether the document has changed.
bool saveCookie(const _qvCookie& cookie, TreeNode& root, LogBase& log) {
  const std::string key = cookie.domain + ',' + cookie.path + ',' + cookie.name;
  const auto hasKey = [&](const TreeNode& element) { return element.getAttributeValue("key") == key; };
  if (cookie.isExpired()) {
    log.logInfo("Cookie is expired.  Not saving and will delete if already exists.");
    return root.removeChildrenIf(hasKey) != 0;
  }

  TreeNode* element = root.findChild(hasKey);
  writeCookie(cookie, key, element ? *element : root.appendNewChild("cookie"));
  return true;
}

void reportSaving(const _qvCookie& cookie, std::string_view directory, ProgressMonitor* monitor) {
  if (!monitor || !monitor->getProgressEvent()) return;

  const TreeNodeRef root = TreeNode::createRoot("SavingCookie");
  root->appendNewChild("CookieDir", directory);
  root->appendNewChild("Name", cookie.name);
  root->appendNewChild("Value", cookie.value);
  root->appendNewChild("Domain", cookie.domain);
  root->appendNewChild("Path", cookie.path);
  root->appendNewChild("Expire", cookie.expire);
  root->appendNewChild("Priority", cookie.priority);
  monitor->progressInfo("SavingCookie", createXml(*root));
}

}  // namespace

// The key of the document in memory, or the path of its file.
std::optional<std::string> CookieMgr::locate(std::string_view host, LogBase& log) const {
  const std::string domain = normalizeCookieDomain(host);
  const std::string_view bare = trimmedLeft(domain, ".");
  // An address has no registered domain above it: the whole of it names the jar, so that addresses that end
  // alike keep their cookies apart.
  const std::string_view address = trimmed(bare, "[]");
  std::string name = platform::parseIpText(address).empty() ? getBaseDomain(bare) : std::string{address};
  if (name.empty()) return log.fail("Failed to get cookie filename.");

  replaceAnyOf(name, ".:", '_');
  name += ".xml";
  return isInMemory() ? name : _qvFilePath::checkedJoinFilename(cookieDir, name, log);
}

std::optional<std::string> CookieMgr::GetDomainCookiesXml(std::string_view host, LogBase& log) const {
  const auto place = locate(host, log);
  if (!place) return std::nullopt;

  if (isInMemory()) {
    const auto found = m_documents.find(*place);
    if (found == m_documents.end()) return log.fail("No cookies exist yet.");
    return found->second;
  }

  if (!FileSys::fileExists(*place)) return log.fail("Cookie file does not yet exist. (this is not an error)");

  // The name comes from a host that a server may have named: it is read as it is written.
  const auto bytes = FileSys::readOutsideName(cookieDir.view(), *place, log);
  if (!bytes) return log.fail("Failed to load cookie jar XML.", "cookieFilename", *place);
  return std::string{withoutUtf8Bom(bytes->text())};
}

bool CookieMgr::setDomainCookiesXml(std::string_view host, std::string_view xml, LogBase& log) {
  const auto place = locate(host, log);
  if (!place) return false;

  if (isInMemory()) {
    m_documents[*place] = xml;
    return true;
  }

  OutputFile file;
  _qvIoParams io;
  // The name comes from a domain that a server named: no link at it is followed.
  return (FileSys::createOutsideName(cookieDir.view(), *place, file, log, nullptr,
                                     platform::privateFilePermissions) &&
          file.writeString(xml, io, log) && file.commit(log)) ||
         log.fail("Failed to save cookie jar XML", "cookieFilename", *place);
}

std::string CookieMgr::addCookies(const UrlObject& url, ProgressMonitor* monitor, LogBase& log) const {
  if (cookieDir.isEmpty() || !sendCookies) {
    log.logInfo("Not auto-adding cookies.");
    return {};
  }

  const LogContextExitor context{log, "addCookies"};
  log.logInfo("Auto-adding any accumulated cookies.");
  const auto xml = GetDomainCookiesXml(url.host, log);
  if (!xml) {
    log.logInfo("No cookie jar found.");
    return {};
  }

  const TreeNodeRef root = parseXml(*xml);
  if (root->children().empty()) log.logInfo("Cookie XML is empty");
  std::unordered_set<std::string> namesTaken;
  std::vector<std::string> pairs;
  for (const TreeNode* element : root->children()) {
    const auto cookie = readCookie(*element);
    if (!cookie || cookie->isExpired() || !cookie->matchesRequest(url.host, url.path, url.tls)) continue;
    if (namesTaken.insert(cookie->name).second) pairs.push_back(cookie->name + '=' + cookie->value.getUtf8());
  }

  std::string value = join(pairs, "; ");
  if (monitor && !value.empty()) monitor->progressInfo("CookieToSend", value);
  return value;
}

void CookieMgr::checkSaveCookies(std::string_view host, const HttpFields& fields, ProgressMonitor* monitor,
                                 LogBase& log) {
  // Far more than browsers keep for a site. It bounds the work that one response can cause.
  constexpr size_t maxCookiesInResponse = 1000;
  if (!willSave(fields)) return;

  const LogContextExitor context{log, "checkSaveCookies"};
  log.logInfo("Saving cookies...");
  std::vector<_qvCookie> cookies = getCookies(fields, host);
  cookies.resize(std::min(cookies.size(), maxCookiesInResponse));

  LogNull quiet;
  TreeNodeRef root = parseXml(GetDomainCookiesXml(host, quiet).value_or(""));
  if (root->getTag() != "cookies") root = TreeNode::createRoot("cookies");

  bool changed = false;
  for (_qvCookie& cookie : cookies) {
    if (cookie.name.empty()) continue;
    if (!cookie.coversHost(host)) {
      log.logData("refusedCookieDomain", cookie.domain);
      continue;
    }

    cookie.applyMaxAge();
    reportSaving(cookie, cookieDir, monitor);
    changed |= saveCookie(cookie, *root, log);
  }

  // Files of earlier versions began with a bare "<?xml?>", which other parsers refuse; saving mends them.
  root->tree().setDocEncoding("utf-8");
  if (changed) static_cast<void>(setDomainCookiesXml(host, createXml(*root), log));
}

}  // namespace quorvan
