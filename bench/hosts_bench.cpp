// The host book on the main thread: loading and saving a large book beside a
// plain nlohmann parse and dump of the same bytes (the floor), since the
// connect model saves after every change.
//
//   hosts_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/private_file.h"
#include "bench/support.h"
#include "hosts/host_book_store.h"
#include "hosts/testing/sample_book.h"

namespace {

using namespace norvo;
using Clock = std::chrono::steady_clock;
// The timed lambdas add their result sizes here; volatile makes each read and write count as
// observable, so the compiler can't drop the work that yields them.
volatile std::size_t sink = 0;

// Judged on the slowest round, not the median: with a 16.7 ms frame, a median of 5 ms and a worst
// of 17 ms misses the goal. Figures hold microseconds, hence the division by 1000.
void reportFrame(const char* what, bench::Figures ours, double frameMs) {
  const double ms = ours.median() / 1000, worst = ours.at(1.0) / 1000;
  std::printf("%-28s median %8.2f ms   worst %8.2f ms   goal < %.1f ms: %s\n", what, ms, worst, frameMs,
              bench::verdict(worst < frameMs));
}

// Both conditions must hold. Against a 100 ms limit, 55 ms over a floor of 30 ms passes (ratio
// 1.83), 70 ms over the same floor fails on the ratio, and 110 ms over a floor of 60 ms fails on
// the limit alone.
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

  // The floor reads the file again in every round, because load() starts from the path too;
  // parsing the string in memory would leave the file access on one side only.
  auto loadFloor = bench::timeRounds(rounds, [&] {
    auto text = base::readFile(path);
    auto parsed = base::parseJson(*text);
    if (!parsed || parsed->empty()) bench::die("floor parse");
  });
  // A new store per round, so no round can profit from what an earlier store object holds. The
  // 2000 must match the host count given to sampleBook.
  auto load = bench::timeRounds(rounds, [&] {
    hosts::HostBookStore store(path);
    if (store.load().hosts.size() != 2000) bench::die("load");
  });
  report("load hosts.json", load, loadFloor, 100);

  // Parsed once, outside the timing, so the save and text floors pay for the dump but not for a
  // parse.
  const base::Json parsed = *base::parseJson(bytes);
  auto saveFloor = bench::timeRounds(rounds, [&] {
    if (!base::writePrivateFile(path, parsed.dump(2))) bench::die("floor write");
  });
  hosts::HostBookStore store(path);
  auto save = bench::timeRounds(rounds, [&] {
    if (!store.save(book)) bench::die("save");
  });
  report("save hosts.json", save, saveFloor, 100);

  sink = 0;
  // No file is written here, so the gap between these figures and the save figures is the cost of
  // writing.
  auto encodeFloor = bench::timeRounds(rounds, [&] { sink = sink + parsed.dump(2).size(); });
  auto encode = bench::timeRounds(rounds, [&] { sink = sink + hosts::writeHostBook(book).size(); });
  report("  of which the text alone", encode, encodeFloor, 100);

  // The merge and the device lists run on the main thread too: one 60 Hz frame each.
  constexpr double kFrameMs = 1000.0 / 60;
  const hosts::Uuid inventory = hosts::testing::idOf(1, 3);
  std::vector<hosts::ListedMachine> machines;
  for (int i = 0; i < 1000; ++i) {
    // A third adopt typed-in hosts, the rest are new.
    const std::string address = i % 3 == 0 ? "host-" + std::to_string(i) + ".example.org" : "10.1.0." + std::to_string(i);
    machines.push_back({"i-" + std::to_string(i), "m" + std::to_string(i), address, "ubuntu", "Ubuntu"});
  }
  hosts::HostBook plain = book;
  // With every cloud link cleared, the first merge finds no host already tied to a listing.
  for (hosts::SavedHost& h : plain.hosts) h.cloud.reset();
  // The merge changes the book, so each round needs its own copy; the clock starts after copying,
  // which keeps that cost out of the returned duration.
  auto firstMerge = bench::timeRounds(rounds, [&] {
    hosts::HostBook b = plain;
    const auto start = Clock::now();
    b.mergeListing(machines, inventory);
    return Clock::now() - start;
  });
  hosts::HostBook merged = plain;
  // Merged once beforehand, so the rounds below measure the same listing arriving a second time.
  merged.mergeListing(machines, inventory);
  auto againMerge = bench::timeRounds(rounds, [&] {
    hosts::HostBook b = merged;
    const auto start = Clock::now();
    b.mergeListing(machines, inventory);
    return Clock::now() - start;
  });
  reportFrame("merge 1000 machines, first", firstMerge, kFrameMs);
  reportFrame("merge 1000 machines, again", againMerge, kFrameMs);

  hosts::HostBook devices;
  for (int i = 0; i < 500; ++i) {
    const std::string id = "DEVICE-" + std::to_string(10000 + i);
    devices.takeDevice({id, "Mac", "ssh-ed25519 LIST" + std::to_string(i) + " c", "ssh-ed25519 LOGIN" + std::to_string(i),
                        std::nullopt, "", hosts::Date{1}});
    // Device 5 has its login key LOGIN5 revoked, while device 6 has its listing key LIST6
    // approved: 100 revocations and 400 approvals in all. Both records name the key by the middle
    // word of its line, without type or comment.
    if (i % 5 == 0)
      devices.takeRevokedKey({"LOGIN" + std::to_string(i), id, "Mac", "Mac", "x", hosts::Date{1}});
    else
      devices.takeApproval({id, "LIST" + std::to_string(i), "Mac", "x", hosts::Date{1}});
  }
  auto approved = bench::timeRounds(rounds, [&] {
    const auto start = Clock::now();
    sink = sink + devices.approvedDevices().size();
    return Clock::now() - start;
  });
  reportFrame("approvedDevices of 500", approved, kFrameMs);

  std::system(("rm -rf " + dir).c_str());
  return 0;
}
