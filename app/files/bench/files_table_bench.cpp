// The files list with 10,000 and 100,000 entries, each step until the table
// has repainted offscreen, beside what a plain QStandardItemModel reset of
// the same rows costs and one 60 Hz frame (the frame benchmark sleeps one
// out in the same run):
// - an unchanged listing (one comparison pass, nothing redrawn);
// - a changed listing (every tenth entry's size and time differ);
// - one type-to-select key at 100,000 entries, the name order already kept
//   for the listing, and the first key after a new listing, which makes it.
//
// Goal: an unchanged listing is one comparison pass; a changed 10,000-entry
// listing and a key each within one frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QStandardItemModel>
#include <QTableView>

#include "app/files/files_table_view.h"

namespace {

using namespace norvo;
using filebrowser::FileItem;

std::vector<FileItem> benchListing(int count, int generation) {
  std::vector<FileItem> items;
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    FileItem item;
    item.name = "report-" + std::to_string(i) + (i % 3 == 0 ? ".pdf" : ".txt");
    item.path = "/srv/data/" + item.name;
    item.folder = i % 17 == 0;
    item.size = 1000 + i + (i % 10 == 0 ? generation : 0);
    item.modified = filebrowser::Seconds(std::chrono::seconds(1'700'000'000 + i + (i % 10 == 0 ? generation : 0)));
    item.mode = 0644;
    items.push_back(std::move(item));
  }
  return items;
}

struct BenchTable {
  QWidget window;
  app_files::FilesTableCoordinator* coordinator = new app_files::FilesTableCoordinator(&window);
  app_files::FilesTableView* table = new app_files::FilesTableView(*coordinator, &window);
  std::set<std::string> selection;
  std::int64_t now = 0;

  BenchTable() {
    window.resize(900, 700);
    table->resize(900, 700);
    coordinator->setClock([this] {
      return filebrowser::TypeSelectRun::Clock::time_point(std::chrono::seconds(now += 5));
    });
    window.show();
  }
  app_files::FilesTable value(std::vector<FileItem> items) {
    app_files::FilesTable t;
    t.items = std::move(items);
    t.selection = {[this] { return selection; }, [this](std::set<std::string> s) { selection = std::move(s); }};
    t.sort = {[] { return filebrowser::FileSort::kName; }, [](filebrowser::FileSort) {}};
    t.ascending = {[] { return true; }, [](bool) {}};
    t.host = "@this-device";
    t.folder = "/srv/data";
    t.actions.active = true;
    return t;
  }
  void paint() { table->viewport()->grab(); }
};

void BM_UnchangedListing(benchmark::State& state) {
  BenchTable bench;
  const auto items = benchListing(static_cast<int>(state.range(0)), 0);
  bench.coordinator->apply(bench.value(items));
  for (auto _ : state) {
    state.PauseTiming();
    auto same = bench.value(items);
    state.ResumeTiming();
    bench.coordinator->apply(std::move(same));
    bench.paint();
  }
}
BENCHMARK(BM_UnchangedListing)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangedListing(benchmark::State& state) {
  BenchTable bench;
  const int count = static_cast<int>(state.range(0));
  const auto first = benchListing(count, 0);
  const auto second = benchListing(count, 7);
  bench.coordinator->apply(bench.value(first));
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    auto next = bench.value((flip = !flip) ? second : first);
    state.ResumeTiming();
    bench.coordinator->apply(std::move(next));
    bench.paint();
  }
}
BENCHMARK(BM_ChangedListing)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows as a QStandardItemModel the view resets to, four text columns.
void BM_StandardModelReset(benchmark::State& state) {
  const auto items = benchListing(static_cast<int>(state.range(0)), 0);
  QTableView view;
  view.resize(900, 700);
  view.show();
  QStandardItemModel model;
  view.setModel(&model);
  for (auto _ : state) {
    model.clear();
    model.setColumnCount(4);
    for (const auto& item : items) {
      QList<QStandardItem*> row;
      row << new QStandardItem(QString::fromStdString(item.name)) << new QStandardItem(QStringLiteral("rw-r--r--"))
          << new QStandardItem(QString::number(item.size))
          << new QStandardItem(QString::number(item.modified.time_since_epoch().count()));
      model.appendRow(row);
    }
    view.viewport()->grab();
  }
}
BENCHMARK(BM_StandardModelReset)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void typeKey(BenchTable& bench, const QString& text) {
  QKeyEvent key(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, text);
  bench.coordinator->handleKey(&key);
  bench.paint();
}

// A key with the listing's name order already made.
void BM_TypeSelectKey(benchmark::State& state) {
  BenchTable bench;
  bench.coordinator->apply(bench.value(benchListing(100'000, 0)));
  typeKey(bench, "r");
  for (auto _ : state) typeKey(bench, "r");
}
BENCHMARK(BM_TypeSelectKey)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first key after a new listing, which makes the name order.
void BM_FirstTypeSelectKeyAfterAListing(benchmark::State& state) {
  BenchTable bench;
  const auto first = benchListing(100'000, 0);
  const auto second = benchListing(100'000, 7);
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    bench.coordinator->apply(bench.value((flip = !flip) ? second : first));
    state.ResumeTiming();
    typeKey(bench, "r");
  }
}
BENCHMARK(BM_FirstTypeSelectKeyAfterAListing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
