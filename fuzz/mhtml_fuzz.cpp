// Whatever an archive names, unpacking it must write only inside its own folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/log_base.h"
#include "mime/mhtml_unpack.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once for the process and shared by its inputs. The pattern is an array because mkdtemp
  // writes the chosen name over the X's.
  static const std::filesystem::path base = [] {
    char pattern[] = "/tmp/mhtml-fuzz-XXXXXX";
    return std::filesystem::path{mkdtemp(pattern)};
  }();
  // Registered once base has been constructed, so at exit the handler runs before base is
  // destroyed.
  static const bool removedAtExit = std::atexit([] { std::filesystem::remove_all(base); }) == 0;
  (void)removedAtExit;
  // Two levels below base: a file written to "../x" would land in out, and one written to
  // "../../x" in base, where the two loops at the end look.
  const std::filesystem::path folder = base / "out" / "inside";
  // Each input starts from an empty tree, so what an earlier one unpacked cannot sway this run.
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(folder);

  LogNull log;
  for (const bool rewrite : {true, false}) {
    MhtmlUnpack unpack;
    unpack.m_unpackDirectory = folder.string();
    unpack.m_partsDirectory = "parts";
    unpack.m_partsUrlPath = "parts";
    unpack.m_htmlFilename = "page.html";
    unpack.m_rewriteLinks = rewrite;
    std::string mime{asText({data, size})};
    std::string html;
    unpack.unpackMime(mime, &html, log);
  }

  // Nothing may appear beside the unpack folder.
  for (const auto& entry : std::filesystem::directory_iterator{base / "out"}) {
    if (entry.path() != folder) std::abort();
  }
  for (const auto& entry : std::filesystem::directory_iterator{base}) {
    if (entry.path() != base / "out") std::abort();
  }
  return 0;
}
