// The snippet library against one 60 Hz frame (16.7 ms), in one run: every
// change saves the whole book on the main thread (beside a bare JSON dump
// and private write of the same book, the floor any save pays), and every
// change of what the Snippets menu read rebuilds it; the Snippets page
// works out its sections for each keystroke of search.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <QMenu>
#include <nlohmann/json.hpp>

#include "app/snippets/snippets_menu.h"
#include "connect/snippet_views.h"
#include "base/private_file.h"
#include "bench/support.h"

namespace norvo::app_snippets {
namespace {

constexpr int kSnippets = 1000;

std::vector<snippets::Snippet> book() {
  std::vector<snippets::Snippet> out;
  for (int n = 0; n < kSnippets; ++n) {
    snippets::Snippet s;
    s.id = hosts::Uuid::random();
    s.name = "snippet " + std::to_string(n);
    s.text = "kubectl --context prod-" + std::to_string(n) + " get pods -o wide | grep -v Completed";
    s.group = n % 4 == 0 ? "kubernetes" : "";
    s.order = n + 1;
    out.push_back(std::move(s));
  }
  return out;
}

void BM_SaveAfterAnEdit(benchmark::State& state) {
  const std::string dir = bench::makeTempDir("snippets-bench");
  snippets::SnippetsModel model(dir + "/snippets.json");
  model.applySynced(book(), {});
  snippets::Snippet edited = model.book().snippets[kSnippets / 2];
  for (auto _ : state) {
    edited.text += "x";
    model.put(edited);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveAfterAnEdit)->Unit(benchmark::kMillisecond);

// The same records as plain JSON objects, dumped and written privately.
void BM_BareDumpAndPrivateWrite(benchmark::State& state) {
  const std::string dir = bench::makeTempDir("snippets-bench");
  nlohmann::json records = nlohmann::json::array();
  for (const auto& s : book())
    records.push_back({{"id", s.id.text()}, {"name", s.name}, {"text", s.text}, {"group", s.group},
                       {"order", s.order}, {"pressReturn", s.pressReturn}, {"hosts", nlohmann::json::array()},
                       {"created", s.created}, {"modified", s.modified}});
  for (auto _ : state)
    if (!base::writePrivateFile(dir + "/bare.json", records.dump(2))) bench::die("write failed");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BareDumpAndPrivateWrite)->Unit(benchmark::kMillisecond);

void BM_MenuRebuild(benchmark::State& state) {
  const std::string dir = bench::makeTempDir("snippets-bench");
  snippets::SnippetsModel model(dir + "/snippets.json");
  model.applySynced(book(), {});
  connect::ConnectModel connect;
  SnippetsMenu menu({model, connect, nullptr, [] {}, {}, std::make_shared<platform::ManualMainQueue>()});
  for (auto _ : state) menu.track();
  if (menu.menu()->actions().size() != kSnippets + 2) bench::die("the menu lost items");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MenuRebuild)->Unit(benchmark::kMillisecond);

// The Snippets page's sections for one keystroke of search over 5,000
// snippets in 50 groups: the page works them out afresh on every draw.
void BM_ShownGroupsForOneKeystroke(benchmark::State& state) {
  snippets::SnippetBook large;
  for (int n = 0; n < 5000; ++n) {
    snippets::Snippet s;
    s.id = hosts::Uuid::random();
    s.name = n % 3 == 0 ? std::string() : "Snippet " + std::to_string(n);
    s.text = "kubectl --context prod-" + std::to_string(n) + " get pods -o wide | grep -v Completed";
    s.group = n % 7 == 0 ? std::string() : "Group " + std::to_string(n % 50);
    s.order = n + 1;
    large.snippets.push_back(std::move(s));
  }
  const std::string typed[] = {"k", "ku", "kub", "kube", "prod-49"};
  std::size_t keystroke = 0, kept = 0;
  for (auto _ : state) {
    auto sections = connect::shownGroups(large, typed[keystroke++ % std::size(typed)]);
    kept += sections.size();
    benchmark::DoNotOptimize(sections);
  }
  if (kept == 0) bench::die("the search kept nothing");
}
BENCHMARK(BM_ShownGroupsForOneKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvo::app_snippets
