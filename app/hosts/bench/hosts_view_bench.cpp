// One keystroke in the hosts page's search field with 2,000 saved hosts,
// 500 ~/.ssh/config entries and 200 running shells, until the page has
// repainted offscreen, beside an empty 60 Hz frame's budget of 16.7 ms
// measured in the same run: the "frame" benchmark sleeps out one frame so
// the two figures sit side by side in one table.
//
// Goal: the keystroke within one frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

#include "app/hosts/hosts_view.h"
#include "app/kit/components.h"
#include "platform/main_queue.h"
#include "session/testing/fixed_running_shells.h"

namespace {

using namespace norvo;

struct Page {
  connect::ConnectModel model;
  std::shared_ptr<session::testing::FixedRunningShells> runningShells =
      session::testing::FixedRunningShells::make(std::make_shared<platform::ManualMainQueue>());
  session::testing::FixedRunningShells& running = *runningShells;
  std::string search;
  std::unique_ptr<app_hosts::HostsView> view;

  Page() {
    hosts::HostBook book;
    for (int i = 0; i < 2000; ++i) {
      hosts::SavedHost h;
      h.id = hosts::Uuid::random();
      h.label = "host-" + std::to_string(i);
      h.address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      h.user = i % 3 == 0 ? "root" : "";
      book.hosts.push_back(h);
    }
    model.replaceBook(book);
    std::vector<connect::cv1::ConfigHost> config;
    for (int i = 0; i < 500; ++i) {
      connect::cv1::ConfigHost c;
      c.set_alias("cfg-" + std::to_string(i));
      c.set_host_name("192.168." + std::to_string(i / 250) + "." + std::to_string(i % 250));
      config.push_back(c);
    }
    model.setConfigHosts(config);
    std::vector<session::RunningShell> shells;
    for (int i = 0; i < 200; ++i) {
      session::RunningShell s;
      s.id = "k" + std::to_string(i);
      s.name = "bash";
      s.state = session::RunningShell::AtPrompt{};
      s.hostID = model.book().hosts[static_cast<std::size_t>(i * 10)].id.text();
      s.kept = session::tv1::KeptTerminal();
      shells.push_back(s);
    }
    running.setShells(shells);
    view = std::make_unique<app_hosts::HostsView>(
        model, running, connect::HostsActions{},
        app_hosts::SearchBinding{[this] { return search; }, [this](std::string s) { search = std::move(s); }});
    view->resize(1100, 720);
    view->show();
    QApplication::processEvents();
  }
  // The page painted as the next frame paints it, into an image: an
  // offscreen window is never exposed, so it would not paint at all.
  void paint() {
    QApplication::processEvents();
    frame.fill(Qt::transparent);
    view->QWidget::render(&frame);
  }
  QImage frame{1100, 720, QImage::Format_ARGB32_Premultiplied};
};

// Types "1" then takes it back: each keystroke renders the page and paints it.
void BM_SearchKeystroke(benchmark::State& state) {
  Page page;
  auto* field = page.view->searchField()->field();
  bool typed = false;
  for (auto _ : state) {
    if (typed) {
      QTest::keyClick(field, Qt::Key_Backspace);
    } else {
      QTest::keyClick(field, Qt::Key_1);
    }
    typed = !typed;
    page.paint();
  }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A keystroke while a search already filters: "1" becomes "12" and back, so
// the running section stays hidden and only the filtered sections change.
void BM_SearchKeystrokeWhileFiltering(benchmark::State& state) {
  Page page;
  auto* field = page.view->searchField()->field();
  QTest::keyClick(field, Qt::Key_1);
  QApplication::processEvents();
  bool typed = false;
  for (auto _ : state) {
    QTest::keyClick(field, typed ? Qt::Key_Backspace : Qt::Key_2);
    typed = !typed;
    page.paint();
  }
}
BENCHMARK(BM_SearchKeystrokeWhileFiltering)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
