#pragma once

#include <string_view>
#include <system_error>

#include "platform/file.h"

namespace quorvan::platform {

// A folder held open, so that the names inside it are looked up in it rather than by a path that another
// process may change meanwhile. Below a caller's folder, no name is ever resolved through a link.
class Folder {
public:
  Folder() = default;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  ~Folder();

  bool isOpen() const { return m_descriptor >= 0; }

  // The caller's own folder, by its path, which may lead through links.
  [[nodiscard]] std::error_code open(std::string_view path);
  // A second hold on the same folder, for an owner of its own.
  [[nodiscard]] std::error_code duplicate(Folder& copy) const;

  // The folder of one name inside this one, made first where `create` is set and the name is free (`made`
  // tells). A link there is refused with `too_many_symbolic_link_levels`, whatever it leads to.
  [[nodiscard]] std::error_code openChild(std::string_view name, bool create, Folder& child,
                                          bool& made) const;

  // Of the name itself: a link is not followed.
  [[nodiscard]] std::error_code status(std::string_view name, FileStatus& status) const;

  // Both names inside this folder; `to` is replaced where it stands, even a link.
  [[nodiscard]] std::error_code rename(std::string_view from, std::string_view to) const;
  // The same for a file that takes the name `to` only where that is free, or holds a regular file or a link:
  // what stands there is looked at as the name is taken. A folder there stays and gives `is_a_directory`; a
  // pipe, a socket or a device stays and gives `operation_not_supported`.
  [[nodiscard]] std::error_code renameOverFile(std::string_view from, std::string_view to) const;
  [[nodiscard]] std::error_code remove(std::string_view name) const;
  // A second name `to` for the file at `from`, both inside this folder; a link at `from` is not followed.
  [[nodiscard]] std::error_code createHardLink(std::string_view from, std::string_view to) const;

  // The text of the link at `name`, and a new link there.
  [[nodiscard]] std::error_code readLink(std::string_view name, std::string& target) const;
  [[nodiscard]] std::error_code createLink(std::string_view target, std::string_view name) const;

  // Of the folder itself: nobody may write into it any more.
  [[nodiscard]] std::error_code removeWritePermissions() const;

  // Of the name itself: a link there keeps the times of what it leads to.
  [[nodiscard]] std::error_code setTimes(std::string_view name, int64_t accessed, int64_t modified) const;

private:
  friend class File;
  int m_descriptor = -1;
};

}  // namespace quorvan::platform
