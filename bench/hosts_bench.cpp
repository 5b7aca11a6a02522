// The host book on the main thread: loading and saving a large book beside a
// plain nlohmann parse and dump of the same bytes (the floor), since the
// connect model saves after every change.
//
//   hosts_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "base/private_file.h"
#include "bench/support.h"
#include "hosts/host_book_store.h"
#include "hosts/testing/sample_book.h"

namespace {

using namespace norvo;
using Clock = std::chrono::steady_clock;

template <class F>
bench::Figures time(int rounds, F&& f) {
  bench::Figures figures;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    figures.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return figures;
}

void report(const char* what, bench::Figures ours, bench::Figures floor, double limitMs) {
  const double oursMs = ours.median() / 1000, floorMs = floor.median() / 1000;
  const bool met = oursMs <= 2 * floorMs && oursMs < limitMs;
  std::printf("%-28s ours %8.2f ms   floor %8.2f ms   ratio %5.2f   goal <= 2x and < %.0f ms: %s\n", what, oursMs,
              floorMs, oursMs / floorMs, limitMs, bench::verdict(met));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const hosts::HostBook book = hosts::testing::sampleBook(2000, 5000, 500);
  const std::string bytes = hosts::writeHostBook(book);
  std::printf("book of 2000 hosts, 5000 forwards, 500 devices: %zu bytes\n", bytes.size());

  const std::string dir = bench::makeTempDir("hosts-bench");
  const std::string path = dir + "/hosts.json";
  if (!base::writePrivateFile(path, bytes)) bench::die("cannot write " + path);

  auto loadFloor = time(rounds, [&] {
    auto text = base::readFile(path);
    auto parsed = base::parseJson(*text);
    if (!parsed || parsed->empty()) bench::die("floor parse");
  });
  auto load = time(rounds, [&] {
    hosts::HostBookStore store(path);
    if (store.load().hosts.size() != 2000) bench::die("load");
  });
  report("load hosts.json", load, loadFloor, 100);

  const base::Json parsed = *base::parseJson(bytes);
  auto saveFloor = time(rounds, [&] {
    if (!base::writePrivateFile(path, parsed.dump(2))) bench::die("floor write");
  });
  hosts::HostBookStore store(path);
  auto save = time(rounds, [&] {
    if (!store.save(book)) bench::die("save");
  });
  report("save hosts.json", save, saveFloor, 100);

  volatile std::size_t sink = 0;
  auto encodeFloor = time(rounds, [&] { sink = sink + parsed.dump(2).size(); });
  auto encode = time(rounds, [&] { sink = sink + hosts::writeHostBook(book).size(); });
  report("  of which the text alone", encode, encodeFloor, 100);

  std::system(("rm -rf " + dir).c_str());
  return 0;
}
