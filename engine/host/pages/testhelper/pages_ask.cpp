// Tests only: asks one page command as an agent's tool in a kept shell would.
//
//   pages_ask <command> [port [arguments as a JSON object]]
//
// Prints "answer: " and the reply's JSON, or "failed: " and the error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/host/pages/pages.h"
#include "engine/keeper/folder.h"

int main(int argc, char** argv) {
  using namespace norvo;
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: pages_ask <command> [port [arguments]]\n");
    return 2;
  }
  const std::int64_t port = argc > 2 ? std::strtoll(argv[2], nullptr, 10) : 0;
  base::Json args = base::Json::object();
  if (argc > 3) {
    auto parsed = base::parseJson(argv[3]);
    if (!parsed) {
      std::printf("failed: %s\n", parsed.error().text().c_str());
      return 1;
    }
    args = std::move(*parsed);
  }
  auto keepers = keeper::kKeeperPlace.dir();
  if (!keepers) {
    std::printf("failed: %s\n", keepers.error().text().c_str());
    return 1;
  }
  auto reply = pages::Asker::ofThisProcess(*keepers).ask(argv[1], port, args);
  if (!reply) {
    std::printf("failed: %s\n", reply.error().text().c_str());
    return 1;
  }
  std::printf("answer: %s\n", base::dumpLine(pages::toJson(*reply)).c_str());
  return 0;
}
