#pragma once

#include <string_view>

namespace quorvan {

// Who logs in, in UTF-8.
struct Credentials {
  std::string_view domain;
  std::string_view userName;
  std::string_view password;

  // Whether these stand for the user that the process runs as.
  bool areDefault() const { return userName.empty() || (userName == "default" && password == "default"); }
};

}  // namespace quorvan
