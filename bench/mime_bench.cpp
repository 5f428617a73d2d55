// The MIME engine on one message file, for bench/mime.bench.js: "parse" reads it into a part tree, "emit"
// reads it and writes it again. Prints the number of entities, the bytes of their decoded bodies, and the
// seconds that the work took once the file was in memory.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/log_base.h"
#include "mime/mime_message.h"

using namespace quorvan;

namespace {

void count(const MimeMessage2& entity, size_t& entities, size_t& bytes) {
  ++entities;
  bytes += entity.getNumParts() == 0 ? entity.getBodyDb().size() : 0;
  for (size_t i = 0; i < entity.getNumParts(); ++i) count(*entity.getPart(i), entities, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mime_bench parse|emit FILE\n";
    return 2;
  }
  const std::string operation = argv[1];
  std::ifstream file{argv[2], std::ios::binary};
  std::ostringstream content;
  content << file.rdbuf();
  const std::string message = std::move(content).str();

  const auto start = std::chrono::steady_clock::now();
  LogNull log;
  MimeMessage2 tree;
  if (!tree.loadMimeDb(asBytes(message), log)) return 1;
  size_t written = 0;
  if (operation == "emit") {
    DataBuffer out;
    tree.getMimeTextDb(out, false, log);
    written = out.size();
  }

  size_t entities = 0;
  size_t bytes = 0;
  count(tree, entities, bytes);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::cout << entities << ' ' << bytes << (operation == "emit" ? written > 0 ? " written" : " empty" : "") << ' '
            << seconds.count() << '\n';
  return 0;
}
