#pragma once

#include "core/atomic_value.h"
#include "core/hash_map.h"
#include "core/url_object.h"
#include "net/http/cookie.h"

namespace quorvan {

class ProgressMonitor;

// The cookies of an HTTP object: one XML document for each base domain, in a directory or in memory. A
// cookie lies in the document of the host that set it, so it never reaches another site.
class CookieMgr {
public:
  // The value of the Cookie field for a request; empty for none.
  std::string addCookies(const UrlObject& url, ProgressMonitor* monitor, LogBase& log) const;

  bool willSave(const HttpFields& fields) const {
    return !cookieDir.isEmpty() && saveCookies && fields.has("Set-Cookie");
  }

  // A failure to keep the cookies is only logged.
  void checkSaveCookies(std::string_view host, const HttpFields& fields, ProgressMonitor* monitor,
                        LogBase& log);

  // The whole document of a host's base domain.
  std::optional<std::string> GetDomainCookiesXml(std::string_view host, LogBase& log) const;
  [[nodiscard]] bool setDomainCookiesXml(std::string_view host, std::string_view xml, LogBase& log);

  bool isInMemory() const { return cookieDir.isEmpty() || equalsIgnoreCase(cookieDir, "memory"); }
  void clearInMemoryCookies() { m_documents.clear(); }

  XString cookieDir;  // empty switches cookies off
  AtomicValue<bool> sendCookies = true;
  AtomicValue<bool> saveCookies = true;

private:
  std::optional<std::string> locate(std::string_view host, LogBase& log) const;

  TextMap<std::string> m_documents;
};

}  // namespace quorvan
