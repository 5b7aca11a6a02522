// The icon grid of a folder of 100,000 items: its first paint (items handed
// over, laid out and the first screen painted) and one page of scrolling,
// beside QListView in icon mode over the same items with the same icons and
// tile size, and beside one 60 Hz frame slept in the same run.
//
// Goal: both grid figures within one frame, with only the tiles in view
// drawn (the "tiles" counter).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <memory>
#include <string>

#include "app/files/file_icon.h"
#include "app/files/files_grid.h"

namespace {

using namespace norvo;

constexpr int kBenchItems = 100000;
// Shared by both views, so they are compared over the same visible area.
constexpr QSize kBenchWindow(1100, 720);

// Names and kinds vary with the index. Item 14 has 14 % 7 == 0 and 14 % 5 == 4, so it is a folder
// with a long name and no suffix.
std::vector<filebrowser::FileItem> benchItems() {
  static const char* const kSuffixes[] = {".txt", ".jpg", ".pdf", ".tar.gz", ""};
  std::vector<filebrowser::FileItem> items;
  items.reserve(kBenchItems);
  for (int i = 0; i < kBenchItems; ++i) {
    const std::string name = "item " + std::to_string(i) + (i % 7 == 0 ? " with a rather long name to cut" : "") +
                             kSuffixes[i % 5];
    filebrowser::FileItem item;
    item.path = "/big/" + name;
    item.name = name;
    item.folder = i % 5 == 4;
    items.push_back(std::move(item));
  }
  return items;
}

// The grid is given a pointer to selection. That member is therefore declared first, to be
// destroyed last, and a BenchGrid must not be copied or moved.
struct BenchGrid {
  filebrowser::Field<std::set<std::string>> selection;
  std::unique_ptr<app_files::FilesGrid> grid;
  QImage frame{kBenchWindow, QImage::Format_ARGB32_Premultiplied};

  BenchGrid() {
    app_files::FilesGrid::Setup setup;
    setup.selection = &selection;
    grid = std::make_unique<app_files::FilesGrid>(std::move(setup));
    grid->resize(kBenchWindow);
    grid->show();
    // Handles the events that showing the widget raised, so they do not fall into the timed part.
    QApplication::processEvents();
  }
  // Offscreen windows are never exposed: the frame is rendered by hand.
  void paint() { grid->viewport()->render(&frame); }
};

// The model is declared before the view, so the view is destroyed first.
struct BenchList {
  QStandardItemModel model;
  std::unique_ptr<QListView> view;
  QImage frame{kBenchWindow, QImage::Format_ARGB32_Premultiplied};

  BenchList() {
    view = std::make_unique<QListView>();
    view->setViewMode(QListView::IconMode);
    // Lets the view take one item's size for all of them instead of asking for each.
    view->setUniformItemSizes(true);
    view->setResizeMode(QListView::Adjust);
    view->setMovement(QListView::Static);
    view->setIconSize(QSize(filebrowser::FilesGrid::kIconSize, filebrowser::FilesGrid::kIconSize));
    view->setGridSize(QSize(filebrowser::FilesGrid::kTileWidth + filebrowser::FilesGrid::kSpacing, 128));
    view->setWordWrap(true);
    view->resize(kBenchWindow);
    view->show();
    QApplication::processEvents();
  }
  void fill(const std::vector<filebrowser::FileItem>& items) {
    model.clear();
    QHash<QString, QIcon> icons;
    for (const auto& item : items) {
      const app_files::FileIcon icon{item, filebrowser::FilesGrid::kIconSize};
      // Icons are shared by badge and shape, so a pixmap is rendered once per kind of file and not
      // 100,000 times.
      const QString key = QString::fromStdString(icon.badge()) + QString::number(static_cast<int>(icon.shape()));
      auto known = icons.constFind(key);
      if (known == icons.constEnd()) known = icons.insert(key, QIcon(icon.pixmap(1)));
      model.appendRow(new QStandardItem(*known, QString::fromStdString(item.name)));
    }
    // Attached last: with no model set before, the view does not react to each appended row.
    view->setModel(&model);
  }
  void paint() {
    // QListView puts off part of its layout to the event loop, so pending events are handled
    // before the frame is rendered.
    QApplication::processEvents();
    view->viewport()->render(&frame);
  }
};

void BM_GridFirstPaint(benchmark::State& state) {
  const auto items = benchItems();
  BenchGrid page;
  for (auto _ : state) {
    page.grid->setItems(items);
    page.paint();
    state.PauseTiming();
    // Empties the grid outside the timing, so that each round hands the items to an empty grid.
    page.grid->setItems({});
    state.ResumeTiming();
  }
  state.counters["tiles"] = page.grid->paintedTiles();
}
BENCHMARK(BM_GridFirstPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GridScrollPage(benchmark::State& state) {
  BenchGrid page;
  page.grid->setItems(benchItems());
  QScrollBar* bar = page.grid->verticalScrollBar();
  for (auto _ : state) {
    // Goes back to the top when a full page no longer fits. With a page step of 700 and a maximum
    // of 1500 the positions run 700, 1400, 0, 700.
    bar->setValue(bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep());
    page.paint();
  }
  state.counters["tiles"] = page.grid->paintedTiles();
}
BENCHMARK(BM_GridScrollPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ListViewFirstPaint(benchmark::State& state) {
  const auto items = benchItems();
  BenchList page;
  for (auto _ : state) {
    page.fill(items);
    page.paint();
    state.PauseTiming();
    // Detaches the view before clearing, so that neither the clearing nor the next fill has a view
    // listening.
    page.view->setModel(nullptr);
    page.model.clear();
    state.ResumeTiming();
  }
}
// A fixed three rounds, where the other benchmarks here run for at least two seconds.
BENCHMARK(BM_ListViewFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListViewScrollPage(benchmark::State& state) {
  BenchList page;
  page.fill(benchItems());
  // Lays the list out before the timing starts, so the scroll bar has its range.
  page.paint();
  QScrollBar* bar = page.view->verticalScrollBar();
  for (auto _ : state) {
    bar->setValue(bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep());
    page.paint();
  }
}
BENCHMARK(BM_ListViewScrollPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
