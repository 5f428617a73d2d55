#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace quorvan::test {

testing::AssertionResult TestLog::says(std::string_view words) const {
  if (text().find(words) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the log lacks \"" << words << "\":\n" << text();
}

TempFolder::TempFolder() : m_path{std::filesystem::temp_directory_path() / "quorvan-XXXXXX"} {
  if (!mkdtemp(m_path.data())) throw std::runtime_error{"cannot make " + m_path};
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string TempFolder::write(std::string_view name, std::string_view content) const {
  const std::string path = *this / name;
  std::ofstream{path, std::ios::binary} << content;
  return path;
}

std::string TempFolder::read(std::string_view name) const {
  return readFile(*this / name);
}

DataBuffer fromHex(std::string_view hex) {
  std::string digits{hex};
  std::erase_if(digits, [](char c) { return c == ' ' || c == '\n'; });

  DataBuffer bytes;
  for (size_t i = 0; i < digits.size(); i += 2) bytes.appendChar(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string toHex(ByteView bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string hex;
  for (const uint8_t byte : bytes) hex += {digits[byte >> 4], digits[byte & 15]};
  return hex;
}

DataBuffer patternBytes(size_t size, uint32_t seed) {
  std::minstd_rand random{seed};
  DataBuffer bytes;
  for (uint8_t& byte : bytes.extend(size)) byte = random() >> 8;
  return bytes;
}

std::string runPeer(const std::string& command) {
  FILE* const pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error{"cannot run " + command};

  std::string output;
  char chunk[4096];
  while (const size_t count = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, count);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

std::string readFile(const std::string& path) {
  std::ifstream file{path, std::ios::binary};
  EXPECT_TRUE(file) << "cannot read " << path;
  return {std::istreambuf_iterator<char>{file}, {}};
}

}  // namespace quorvan::test
