#pragma once

#include "files/io/file_handle.h"
#include "files/io/output.h"
#include "platform/file_system.h"
#include "platform/folder.h"

namespace quorvan {

// An output to a file. Only `commit` tells whether the file is complete:
//
//   OutputFile output;
//   return output.create(path, log) && writeEverything(output, io, log) && output.commit(log);
//
// A device or a FIFO at a caller's path is written to as it is, and never deleted; one at a name from outside
// is neither written into nor deleted: the call fails.
class OutputFile final : public _qvOutput {
public:
  OutputFile() = default;
  ~OutputFile() override;

  // Writes to a hidden neighbour that takes the place of `path` on `commit`. Until then, and after any
  // failure, an earlier file is untouched, so it may also be the source. It passes its permissions on, within
  // `permissions` where those are given; a new file loses the umask. A link at `path` is the caller's: it
  // stays and names the new file, which takes the place of the one it led to (a link that leads nowhere is
  // replaced). With `Links::Keep` a link at `path` is never followed: the new file takes its place as a new
  // file would, and a pipe, a socket or a device there fails the call, and stays.
  [[nodiscard]] bool create(std::string_view path, LogBase& log, std::optional<uint32_t> permissions = {},
                            platform::Links atName = platform::Links::Follow);

  // As `create` with `Links::Keep`, for the name `leaf` inside `folder`, which the output keeps: the
  // neighbour is made there and takes the name there on `commit`, wherever the folder's path leads by then.
  // `path` names the file in the log and in `getPath`.
  [[nodiscard]] bool createIn(platform::Folder folder, std::string_view leaf, std::string_view path,
                              LogBase& log, std::optional<uint32_t> permissions = {});

  // For a file that is watched as it grows, or resumed after a failure: what was written stays. The first
  // deletes an earlier file; the second continues at its end.
  [[nodiscard]] bool createInPlace(std::string_view path, LogBase& log);
  [[nodiscard]] bool openForAppend(std::string_view path, LogBase& log);
  // The second for the name `leaf` inside `folder`, never through a link there, and only into a regular
  // file.
  [[nodiscard]] bool openForAppendIn(const platform::Folder& folder, std::string_view leaf,
                                     std::string_view path, LogBase& log);

  // In place too, but only where the name `leaf` inside `folder` is free, never through a link there: the
  // cheapest way to make many small files. The file is the output's own: until `commit` succeeds, `abandon`
  // removes it again, from the folder it was made in, while the name still holds it; `commit` fails where
  // something else has taken the name meanwhile. `path` names it as for `createIn`.
  [[nodiscard]] bool createNewIn(platform::Folder folder, std::string_view leaf, std::string_view path,
                                 LogBase& log, std::optional<uint32_t> permissions = {});

  // Closes the file and puts it in place. After a failed write it refuses, and closes as `abandon` does.
  [[nodiscard]] bool commit(LogBase& log);

  // Closes the file, and removes what `create` or `createNewIn` began. The destructor does the same.
  void abandon();

  bool isOpen() const { return m_file.isHandleOpen(); }
  bool isInPlace() const { return m_stagingPath.empty(); }
  OpenError getOpenError() const { return m_file.getOpenError(); }
  const std::string& getPath() const { return m_path; }

  // For the size, truncation, permissions and, after the last write, the times.
  QuorvanHandle& handle() { return m_file; }

  std::optional<uint64_t> getPosition() const override;
  bool seekAbsolute(uint64_t position, LogBase& log) override;
  bool seekToEnd(LogBase& log) override;
  bool resetOutput(LogBase& log) override;

private:
  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;
  void begin(std::string_view path);
  bool putInPlace(LogBase& log);
  bool holdsOwnNew() const;

  QuorvanHandle m_file;
  std::string m_path;
  std::string m_stagingPath;  // empty when writing in place; a name inside `m_folder` where that is open
  platform::Folder m_folder;
  std::string m_leaf;
  bool m_isOwnNew = false;        // made by `createNewIn`, and not yet committed
  platform::FileStatus m_ownNew;  // which file that is
  uint64_t m_start = 0;
  bool m_isWritten = false;
  bool m_isDamaged = false;
};

}  // namespace quorvan
