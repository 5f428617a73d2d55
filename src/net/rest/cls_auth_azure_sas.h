#pragma once

#include <string>
#include <vector>

#include "core/string_pair.h"
#include "runtime/cls_base.h"

namespace quorvan {

// `AuthAzureSAS`: a shared access signature, made from a template of field names and the values set for
// them.
class ClsAuthAzureSAS final : public ClsBase {
public:
  XString get_AccessKey() const;
  void put_AccessKey(const XString& key);
  XString get_StringToSign() const;
  void put_StringToSign(const XString& text);

  void Clear();
  bool SetTokenParam(const XString& name, const XString& authParamName, const XString& value);
  bool SetNonTokenParam(const XString& name, const XString& value);
  std::optional<XString> GenerateToken();

  // The token, for a `Rest` object's Authorization field. The signature is never logged.
  std::optional<std::string> generateSasToken(LogBase& log);

private:
  struct Field {
    std::string name;
    std::string tokenName;  // empty when it is signed and not sent
    std::string value;
  };
  Field& field(std::string_view name);

  XString m_accessKey = XString::secure();
  XString m_stringToSign;
  std::vector<Field> m_fields;
};

}  // namespace quorvan
