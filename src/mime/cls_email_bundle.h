#pragma once

#include <memory>
#include <vector>

#include "core/xstring.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsEmail;
class ClsStringArray;
class SystemCerts;
class _clsEmailContainer;

// The script's `EmailBundle`: an ordered list of e-mails, kept as MIME text until one is asked for.
class ClsEmailBundle final : public ClsBase {
public:
  ClsEmailBundle();
  ~ClsEmailBundle() override;

  int get_MessageCount() const;
  bool AddEmail(ClsEmail& email);
  Ref<ClsEmail> GetEmail(int index);
  Ref<ClsEmail> FindByHeader(const XString& name, const XString& value);
  Ref<ClsStringArray> GetUidls();
  bool RemoveEmail(ClsEmail& email);
  bool RemoveEmailByIndex(int index);

  void SortByDate(bool ascending);
  void SortBySubject(bool ascending);
  void SortBySender(bool ascending);
  void SortByRecipient(bool ascending);

  std::optional<XString> GetXml();
  bool SaveXml(const XString& path);
  bool LoadXml(const XString& path);
  bool LoadXmlString(const XString& xml);

  // For the mail clients: a message as they fetched it, and one they made.
  void addMime(std::string mime);
  void injectEmail(Ref<ClsEmail> email);

private:
  enum class SortKey { Subject, Date, Sender, Recipient };
  void sortBy(SortKey key, bool ascending);
  std::optional<std::string> bundleXml(LogBase& log);
  bool loadXmlText(std::string_view xml, LogBase& log);

  std::vector<std::unique_ptr<_clsEmailContainer>> m_entries;
  Ref<SystemCerts> m_certs;
};

}  // namespace quorvan
