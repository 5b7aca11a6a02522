// The console channel's cost on the main thread: a page logs 10,000 console
// lines a second for 5 s (100 lines every 10 ms), once with the channel on
// (each line read into the page's console) and once with it off (the
// engine's messages still arrive, and are dropped at once), in the same run
// and the same process, under an Xvfb of its own against a local
// `python3 -m http.server`. Main-thread time is the main thread's CPU time
// from the first line to the last, waited for in a plain event loop as the
// app's own. Rounds alternate, so neither side gets the warm engine alone.
//
// Goal: the channel adds less than 10% main-thread time, and the console
// holds 500 lines at the end.
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/pages/engine/page_web_view.h"
#include "app/pages/testing/pages_server.h"
#include "platform/testing/xvfb.h"

namespace {

using namespace norvo;

constexpr int kRounds = 2;
constexpr int kSeconds = 5;

// Runs the event loop until the page's title makes `done` hold, or `ms`
// pass. Not QTest::qWaitFor: it sleeps 10 ms between passes, and the engine
// then hands over about a hundred console lines a second, so the flood
// backs up behind the wait, its last title never arrives in time and the
// next round's page never loads.
bool untilTitle(QWebEnginePage* engine, const std::function<bool()>& done, int ms) {
  if (done()) return true;
  QEventLoop loop;
  // Connected after the view's own handler, so the page already holds the title.
  QObject::connect(engine, &QWebEnginePage::titleChanged, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

double mainThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Round {
  double mainMs = 0;
  double wallMs = 0;
  std::size_t kept = 0;
  bool finished = false;
};

// One page logging for kSeconds; the main thread's time while it logs.
Round logRound(bool channel, int round) {
  auto page = std::make_shared<desks::WebPage>(static_cast<std::uint64_t>(round + 1), "bench", std::nullopt,
                                               desks::WebPage::Port{0, "/flood.html"});
  auto view = std::make_shared<app_pages::EngineView>(page);
  page->setWebView(view);
  view->enginePage()->setConsoleChannel(channel);
  view->widget()->resize(800, 600);
  view->widget()->show();
  page->useLocalPort(static_cast<std::uint32_t>(app_pages::testing::PagesServer::shared().port()));
  Round result;
  if (untilTitle(view->enginePage(), [&] { return page->title() == "logging"; }, 30'000)) {
    const double cpu = mainThreadMs();
    const auto wall = std::chrono::steady_clock::now();
    result.finished =
        untilTitle(view->enginePage(), [&] { return page->title() == "done"; }, (kSeconds + 30) * 1000);
    result.mainMs = mainThreadMs() - cpu;
    result.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    result.kept = page->console().size();
  } else {
    std::fprintf(stderr, "page_console_bench: the page did not start logging (%s, %s; %s)\n",
                 page->localAddress().value_or("no local address").c_str(),
                 view->url().value_or("no address").c_str(), page->problem().c_str());
  }
  page->setWebView(nullptr);
  view.reset();
  // The view's widget and engine page go now, not alongside the next round's.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // An X server of its own unless one was given (`xvfb-run`).
  std::unique_ptr<platform::testing::Xvfb> screen;
  if (std::getenv("DISPLAY") == nullptr) {
    screen = std::make_unique<platform::testing::Xvfb>("1280x800x24");
    if (screen->display().empty()) {
      std::fprintf(stderr, "page_console_bench: Xvfb did not start\n");
      return 1;
    }
    ::setenv("DISPLAY", screen->display().c_str(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  app_pages::testing::allowEngineInTests();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const auto& server = app_pages::testing::PagesServer::shared();
  if (server.port() == 0) {
    std::fprintf(stderr, "page_console_bench: python3 -m http.server did not start\n");
    return 1;
  }
  server.write("flood.html",
               "<title>loading</title><script>"
               "let ticks = 0;"
               "setTimeout(() => { document.title = 'logging';"
               "  const timer = setInterval(() => {"
               "    for (let i = 0; i < 100; i++) console.log('line ' + ticks + '.' + i + ' of the flood');"
               "    if (++ticks === " + std::to_string(kSeconds * 100) + ") {"
               "      clearInterval(timer); setTimeout(() => { document.title = 'done'; }, 50); }"
               "  }, 10); }, 200);"
               "</script>");

  std::vector<Round> on, off;
  for (int round = 0; round < kRounds; ++round) {
    on.push_back(logRound(true, round * 2));
    off.push_back(logRound(false, round * 2 + 1));
  }
  // A round that did not finish has no time to compare.
  auto best = [](const std::vector<Round>& rounds) {
    const Round* found = nullptr;
    for (const auto& r : rounds)
      if (r.finished && (found == nullptr || r.mainMs < found->mainMs)) found = &r;
    return found;
  };
  const Round* withChannel = best(on);
  const Round* without = best(off);
  const bool allFinished = std::all_of(on.begin(), on.end(), [](const Round& r) { return r.finished; }) &&
                           std::all_of(off.begin(), off.end(), [](const Round& r) { return r.finished; });
  std::printf("page console, %d lines/s for %d s, %d rounds each, best finished round:\n", 10'000, kSeconds, kRounds);
  std::printf("  %-12s %10s %10s %8s\n", "channel", "main ms", "wall ms", "kept");
  for (const auto& [name, r] : {std::pair{"on", withChannel}, std::pair{"off", without}}) {
    if (r == nullptr) std::printf("  %-12s no round finished\n", name);
    else std::printf("  %-12s %10.1f %10.1f %8zu\n", name, r->mainMs, r->wallMs, r->kept);
  }
  if (withChannel == nullptr || without == nullptr) return 1;
  const double added = (withChannel->mainMs - without->mainMs) / without->mainMs * 100.0;
  std::printf("  the channel adds %.1f%% main-thread time (goal < 10%%); console kept %zu lines (goal 500)%s\n", added,
              withChannel->kept, allFinished ? "" : "; a round did not finish");
  return allFinished ? 0 : 1;
}
