// Tests only: an app that dies in the middle of a transfer. It starts a
// core, hands it the start message and then the transfer, each read from a
// file of one serialized AppToCore (the arguments), prints "moving" once the
// transfer has moved bytes, and waits for the test to kill it.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cmd/norvocore/norvocore.h"
#include "norvo/core/v1/core.pb.h"

namespace {

std::atomic<bool> told = false;

void say(const std::string& line) {
  const std::string out = line + "\n";
  (void)::write(STDOUT_FILENO, out.data(), out.size());
}

void heard(void*, const unsigned char* data, unsigned long length) {
  norvo::core::v1::CoreToApp m;
  if (!m.ParseFromArray(data, static_cast<int>(length)) || !m.has_transfer()) return;
  const auto& t = m.transfer();
  if (t.state() == norvo::core::v1::Transfer::STATE_RUNNING) {
    if (t.done_bytes() > 0 && !told.exchange(true)) say("moving");
  } else {
    say("ended " + std::to_string(t.state()) + " " + t.error());
  }
}

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void send(const std::string& bytes) {
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  norvocore_start(&heard, nullptr);
  send(slurp(argv[1]));
  send(slurp(argv[2]));
  for (;;) ::pause();
}
