// The entries a files pane shows, over 10,000 and 100,000 listed entries
// under each sort key in both directions: the first reading after a listing
// (its sort keys made then) and a later one (keys kept, as a redraw or a
// change of direction reads), against half a 60 Hz frame (8 ms), which
// both must keep at 10,000. A reading is what the pane's list and grid are
// given: the shown order as indexes into the listing, which they share.
// Beside them, the name order sorted with the collator's own comparison and
// no keys, which the kept keys stand in for.
// Times are the thread's processor time, best of five.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/support.h"
#include "filebrowser/files_model.h"
#include "filebrowser/name_order.h"
#include "platform/defaults.h"

namespace {

using namespace norvo;
using filebrowser::FileItem;
using filebrowser::FileSort;

constexpr double kBudgetMs = 8.0;
constexpr int kRounds = 5;

class SilentLink final : public session::CoreLink {
 public:
  void start(core::v1::Start) override {}
  void send(const core::v1::AppToCore&) override {}
  void stop() override {}
  bool running() const override { return true; }
};

// Names as folders hold them: photos, dated reports, versions, mixed case
// and some accents; a tenth are folders, half carry a Trash record.
std::vector<FileItem> entries(std::size_t count) {
  std::mt19937 random(87);
  const char* stems[] = {"IMG_", "report-2024-", "Notes ", "build.v", "caf\xC3\xA9-", "data_", "README", "src"};
  const char* extensions[] = {".JPG", ".pdf", ".txt", ".tar.gz", "", ".cpp", ".md", ".log"};
  std::vector<FileItem> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    FileItem item;
    item.name = std::string(stems[random() % 8]) + std::to_string(random() % (count / 2 + 1)) + extensions[random() % 8] +
                (i % 3 == 0 ? "" : "-" + std::to_string(i));
    item.folder = random() % 10 == 0;
    item.path = "/home/ann/big/" + item.name + "#" + std::to_string(i);
    item.size = static_cast<std::int64_t>(random() % 100000);
    item.modified = filebrowser::Seconds(std::chrono::seconds(1'700'000'000 + random() % 5000));
    if (i % 2 == 0) {
      item.trashedFrom = "/home/ann/Projects/" + std::to_string(random() % 40) + "/" + item.name;
      item.trashedAt = filebrowser::Seconds(std::chrono::seconds(1'700'000'000 + random() % 5000));
    }
    out.push_back(std::move(item));
  }
  return out;
}

// The thread's own processor time: the machine may be shared, and time
// spent running others says nothing of this code.
double threadMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double bestMs(const std::function<void()>& prepare, const std::function<void()>& f) {
  double best = 1e18;
  for (int i = 0; i < kRounds; ++i) {
    prepare();
    const double start = threadMs();
    f();
    best = std::min(best, threadMs() - start);
  }
  return best;
}

}  // namespace

int main() {
  auto queue = std::make_shared<platform::ManualMainQueue>();
  session::TerminalSession::Options options;
  options.queue = queue;
  options.defaults = std::make_shared<platform::MemoryDefaults>();
  options.makeLink = [](session::CoreLink::Handler) { return std::make_unique<SilentLink>(); };
  auto model = filebrowser::FilesModel::make(session::TerminalSession::make(std::move(options)), queue);

  std::printf("shown entries, best of %d, budget %.0f ms at 10,000 entries\n", kRounds, kBudgetMs);
  std::printf("%-9s %-10s %9s %12s %12s\n", "entries", "sort", "direction", "first ms", "again ms");
  for (std::size_t count : {std::size_t{10'000}, std::size_t{100'000}}) {
    const auto listed = entries(count);
    for (FileSort sort : filebrowser::kFileSorts) {
      for (bool up : {true, false}) {
        model->sort.set(sort);
        model->ascending.set(up);
        std::size_t shown = 0;
        // A new listing each round: its keys are made by the first reading.
        const double first = bestMs([&] { model->items.set({}); model->items.set(listed); }, [&] { shown = model->shownItems("").size(); });
        const double again = bestMs([] {}, [&] { shown = model->shownItems("").size(); });
        if (shown != count) std::printf("unexpected count %zu\n", shown);
        // The budget holds at 10,000 entries, for the first reading as for
        // the later ones.
        const char* verdict = count == 10'000 ? bench::verdict(first <= kBudgetMs && again <= kBudgetMs) : "";
        std::printf("%-9zu %-10s %9s %12.2f %12.2f  %s\n", count, std::string(rawValue(sort)).c_str(),
                    up ? "up" : "down", first, again, verdict);
      }
    }
    model->items.set(listed);
    const double filtered = bestMs([] {}, [&] { (void)model->shownItems("report"); });
    std::printf("%-9zu %-10s %9s %12s %12.2f\n", count, "name", "query", "", filtered);
    // The name order with the collator comparing texts, no keys kept.
    std::vector<std::size_t> order(count);
    const double direct = bestMs([&] { std::iota(order.begin(), order.end(), 0); }, [&] {
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (listed[a].folder != listed[b].folder) return listed[a].folder;
        if (filebrowser::localizedLess(listed[a].name, listed[b].name)) return true;
        if (filebrowser::localizedLess(listed[b].name, listed[a].name)) return false;
        return listed[a].path < listed[b].path;
      });
    });
    std::printf("%-9zu %-10s %9s %12s %12.2f  (collator compares, no keys)\n", count, "name", "up", "", direct);
  }
  return 0;
}
