#pragma once

#include "core/hash_map.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsStringBuilder;
class ClsStringTable;

// `Hashtable`: texts under text keys. It shows no log, so it keeps none.
class ClsHashtable final : public ClsBase {
public:
  // For the methods that take a Hashtable. The caller holds its lock, as the binding does for every argument.
  _qvHashMap& map();
  const _qvHashMap& map() const { return m_map; }

  size_t getMemoryUsage() const override;

  bool AddStr(const XString& key, const XString& value);
  bool AddInt(const XString& key, int value);
  bool AddQueryParams(const XString& query);

  // Defined in docmodel/xml/.
  bool AddFromXmlSb(const ClsStringBuilder& xml);
  bool ToXmlSb(ClsStringBuilder& xml);

  std::optional<XString> LookupStr(const XString& key) const;
  int LookupInt(const XString& key) const;
  bool Contains(const XString& key) const;
  bool ContainsIntKey(int key) const;

  // False for a table to which nothing has been done yet.
  bool GetKeys(ClsStringTable& keys) const;

  bool Remove(const XString& key);
  void Clear();
  bool ClearWithNewCapacity(int capacity);

private:
  _qvHashMap m_map;
  bool m_used = false;
};

}  // namespace quorvan
