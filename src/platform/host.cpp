#include "platform/host.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace quorvan::platform {
namespace {

std::string accountField(char* passwd::*field) {
  passwd account{};
  passwd* found = nullptr;
  char texts[16 * 1024];
  getpwuid_r(geteuid(), &account, texts, sizeof texts, &found);
  return found ? account.*field : "";
}

}  // namespace

std::string getComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  return gethostname(name, HOST_NAME_MAX) == 0 && name[0] != '\0' ? name : "localhost";
}

std::string getUserName() {
  return accountField(&passwd::pw_name);
}

std::string homeDirectory() {
  const char* const home = std::getenv("HOME");
  return home && home[0] == '/' ? home : accountField(&passwd::pw_dir);
}

}  // namespace quorvan::platform
