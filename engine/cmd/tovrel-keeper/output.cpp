#include "engine/cmd/tovrel-keeper/output.h"

#include <cstdio>
#include <string>

namespace norvo::tovrelkeeper {

void writeAnswer(const base::OrderedJson& answer) {
  const std::string line = base::dumpLine(answer) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int failWith(std::string_view sub, std::string_view message, int status) {
  std::fprintf(stderr, "tovrel-keeper %.*s: %.*s\n", static_cast<int>(sub.size()), sub.data(),
               static_cast<int>(message.size()), message.data());
  return status;
}

}  // namespace norvo::tovrelkeeper
