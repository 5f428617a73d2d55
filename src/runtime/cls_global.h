#pragma once

#include "runtime/cls_base.h"
#include "runtime/settings.h"

namespace quorvan {

// `Global`: a handle on the settings of the whole process. All such objects see the same values.
class ClsGlobal final : public ClsBase {
public:
  // For the members of QvSettings that are stored as they are given.
  template <auto& setting>
  static auto get() {
    return setting.load();
  }

  template <auto& setting>
  static void put(decltype(setting.load()) value) {
    setting = value;
  }

  // ANSI is always code page 1252.
  static int get_AnsiCodePage() { return 1252; }
  static void put_AnsiCodePage(int /*ignored*/) {}

  static void put_MaxThreads(int count);
  static void put_ThreadPoolLogPath(std::string_view path);

  static bool DnsClearCache();
  bool FinalizeThreadPool();

  // False while the pool has no log.
  static bool ThreadPoolLogLine(std::string_view text);
};

}  // namespace quorvan
