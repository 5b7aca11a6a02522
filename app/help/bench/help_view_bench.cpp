// Showing one long help document: 500 top-level blocks (headings,
// paragraphs with links and code, lists, code blocks) and a table of 20 rows
// by 10 columns, built and laid out on the help page with an 800-point wide
// document pane, beside the same Markdown rendered to one HTML page by
// cmark-gfm and laid out by one QTextBrowser at 800 points, in the same run.
// Each reports the heap its view holds once laid out ("heap_KiB"). The page
// builds the blocks in view and one view's height below; "helpPageBuiltWhole"
// builds every block, as a page scrolled to its end has.
//
// Goal: the help page within 150 ms.
#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <malloc.h>

#include <QApplication>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/help/help_blocks.h"
#include "app/help/help_view.h"

namespace {

using namespace norvo;

constexpr int kBlocks = 500;
constexpr int kPaneWidth = 800;

std::string longDocument() {
  std::string text = "# A long page\n\n";
  int blocks = 1;
  text += "| Key | A | B | C | D | E | F | G | H | I |\n|:--|:--|:-:|--:|:--|:--|:--|:--|:--|:--|\n";
  for (int r = 0; r < 20; ++r) {
    text += "| row " + std::to_string(r);
    for (int c = 1; c < 10; ++c) text += " | cell `" + std::to_string(r * 10 + c) + "`";
    text += " |\n";
  }
  text += "\n";
  ++blocks;
  for (int i = 0; blocks < kBlocks; ++i, ++blocks) {
    switch (i % 5) {
      case 0: text += "## Section " + std::to_string(i) + "\n\n"; break;
      case 1:
        text += "A paragraph of **running text** with a [link](#section-" + std::to_string(i - 1) +
                ") and some `code`, long enough to wrap onto a second line in a column of the help page's width.\n\n";
        break;
      case 2: text += "- first item\n- second item with *emphasis*\n  - a nested item\n\n"; break;
      case 3: text += "```sh\nssh -L 8080:localhost:80 build.example\nmake -j8 all\n```\n\n"; break;
      default: text += "> A quoted note that says something worth keeping in mind.\n\n"; break;
    }
  }
  return text;
}

struct Book {
  QTemporaryDir dir;
  std::optional<helpbook::HelpLibrary> library;
  std::string markdown = longDocument();

  Book() {
    const std::filesystem::path folder = dir.path().toStdString();
    std::ofstream(folder / "contents.md") << "# Help\n\n## All\n- [A long page](long.md)\n";
    std::ofstream(folder / "long.md") << markdown;
    library = *helpbook::HelpLibrary::load(folder, "Norvo bench");
  }
};

Book& book() {
  static Book b;
  return b;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// Shows a widget until it has settled: laid out at its size, the page's
// blocks in view built (they are made on the next turns of the event loop)
// and painted once offscreen.
void layOut(QWidget& widget) {
  widget.show();
  for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
}

// Shows the long document on a new page; with `whole`, every block is built
// first, as on a page scrolled to its end.
void showPage(benchmark::State& state, bool whole) {
  Book& b = book();
  std::size_t held = 0;
  std::size_t built = 0;
  for (auto _ : state) {
    helpbook::HelpNavigation navigation;
    const std::size_t before = heapInUse();
    auto view = std::make_unique<app_help::HelpView>(
        app_help::HelpView::Sources{&navigation, &*b.library, std::nullopt, "Norvo"}, app_help::HelpView::Search{},
        [](const std::string&) {});
    view->resize(250 + 1 + kPaneWidth, 900);
    if (whole)
      for (app_help::HelpBlockSlot* slot : view->blocks()) slot->build();
    layOut(*view);
    held = heapInUse() - before;
    built = static_cast<std::size_t>(std::count_if(view->blocks().begin(), view->blocks().end(),
                                                   [](const app_help::HelpBlockSlot* s) { return s->built(); }));
    // Going away is not part of showing.
    state.PauseTiming();
    view.reset();
    QCoreApplication::sendPostedEvents();
    state.ResumeTiming();
  }
  state.counters["heap_KiB"] = static_cast<double>(held) / 1024;
  state.counters["built"] = static_cast<double>(built);
}

void helpPage(benchmark::State& state) { showPage(state, false); }
BENCHMARK(helpPage)->Unit(benchmark::kMillisecond)->MinTime(3);

void helpPageBuiltWhole(benchmark::State& state) { showPage(state, true); }
BENCHMARK(helpPageBuiltWhole)->Unit(benchmark::kMillisecond)->MinTime(3);

std::string html(const std::string& markdown) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "tasklist"})
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* root = cmark_parser_finish(parser);
  char* rendered = cmark_render_html(root, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  std::string out(rendered);
  free(rendered);
  cmark_node_free(root);
  cmark_parser_free(parser);
  return out;
}

void oneBrowser(benchmark::State& state) {
  const QString page = QString::fromStdString(html(book().markdown));
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    auto browser = std::make_unique<QTextBrowser>();
    browser->setHtml(page);
    browser->resize(kPaneWidth, 900);
    layOut(*browser);
    benchmark::DoNotOptimize(browser->document()->size().height());
    held = heapInUse() - before;
    state.PauseTiming();
    browser.reset();
    QCoreApplication::sendPostedEvents();
    state.ResumeTiming();
  }
  state.counters["heap_KiB"] = static_cast<double>(held) / 1024;
}
BENCHMARK(oneBrowser)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
