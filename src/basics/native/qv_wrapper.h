#pragma once

#include <array>
#include <concepts>

#include "basics/native/qv_string.h"
#include "runtime/cls_base.h"

namespace quorvan {

// The base of a native class that stands for an API object and speaks in `char` or in UTF-16 texts. A text
// that it returns lasts until ten more have been returned.
template <class Implementation, class Char>
class QvWrapper : public QvObject {
public:
  Implementation& getImpl() const { return *m_impl; }

  void setImpl(Ref<Implementation> implementation) {
    if (implementation) m_impl = std::move(implementation);
  }

  // Whether `char` texts are UTF-8 or ANSI.
  bool get_Utf8() const { return m_utf8; }
  void put_Utf8(bool utf8) { m_utf8 = utf8; }

  bool get_LastMethodSuccess() const { return m_impl->get_LastMethodSuccess(); }
  void put_LastMethodSuccess(bool success) { m_impl->put_LastMethodSuccess(success); }

  const Char* lastErrorText() { return nextResultString(m_impl->get_LastErrorText()); }
  const Char* lastErrorXml() { return nextResultString(m_impl->get_LastErrorXml()); }
  const Char* lastErrorHtml() { return nextResultString(m_impl->get_LastErrorHtml()); }
  const Char* version() { return nextResultString(m_impl->get_Version()); }
  const Char* debugLogFilePath() { return nextResultString(m_impl->get_DebugLogFilePath()); }
  void put_DebugLogFilePath(QvText path) { m_impl->put_DebugLogFilePath(read(path)); }

  bool saveLastError(QvText path) {
    LogNull log;
    return m_impl->get_LastErrorXml().saveToFile(trimmed(read(path)), "utf-8", false, log);
  }

  void clearResultStrings() { m_results = {}; }

protected:
  XString read(QvText text) const { return text.read(m_utf8); }

  // These record their outcome as `LastMethodSuccess`.
  bool status(bool success) {
    put_LastMethodSuccess(success);
    return success;
  }

  const Char* result(std::optional<XString> text) {
    return status(text.has_value()) ? nextResultString(std::move(*text)) : nullptr;
  }

private:
  const Char* nextResultString(XString text) {
    m_lastResult = (m_lastResult + 1) % m_results.size();
    QvString& slot = m_results[m_lastResult];
    slot.text() = std::move(text);
    if constexpr (std::same_as<Char, char>) {
      return m_utf8 ? slot.getUtf8() : slot.getAnsi();
    } else {
      return slot.getUtf16();
    }
  }

  Ref<Implementation> m_impl = makeRef<Implementation>();
  bool m_utf8 = defaultsToUtf8();
  std::array<QvString, 10> m_results;
  size_t m_lastResult = 0;
};

}  // namespace quorvan
