// Pictures of the window's chrome in both appearances: a window with desk
// pills, their marks, a hovered close button and the open close menu; the
// sidebar with urgency and counts; the sidebar at the Large size chosen in
// the settings window; and a filled Known Hosts page. Saved as PNGs by
// `make screenshots`.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "app/forwards/port_forwarding_view.h"
#include "app/keys/keys_view.h"
#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/kit/sidebar_metrics.h"
#include "app/settings/colours_pane.h"
#include "app/settings/settings_window.h"
#include "app/settings/test_store.h"
#include "app/testing/screenshot.h"
#include "app/windows/app_sidebar.h"
#include "app/windows/known_hosts_view.h"
#include "app/windows/window_content.h"
#include "app/windows/window_tab_strip.h"
#include "app/windows/windows_fixture.h"
#include "appsync/testing/without_cloud.h"
#include "attention/attention.h"
#include "kit/palette.h"

namespace norvo::app_windows {
namespace {

constexpr const char* kKey1 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILDzwFSEZhMHiiQm0VJjVEImPjB/NLmvQ9kwdXGU4+0j";
constexpr const char* kKey2 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEnie1y7GBjTGhmN8s9ucgcO3IoWMgqtyvbFE7RR5On6";
constexpr const char* kKey3 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJrdnLUkJ1DRhp5cpxaXyl6B+6WJ6oU6neIuVoiJDxrV";

// The parameter is the appearance's name. It is handed to Appearance::follow and becomes the end
// of every picture's file name, so the two runs of a case write separate files.
class ChromeScreenshot : public testing::WindowsTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    app_kit::Appearance::instance().follow(GetParam());
    // The case for Known Hosts needs this and the appSync_ made below: together they carry a
    // trusted key from a played core message to the connect model.
    context_->followHostKeys();
    appSync_ = appsync::testing::withoutCloud(context_->connect, session_, folder_.str());
  }
  void TearDown() override {
    // The appearance is one shared instance, so a run that left "dark" in place would colour
    // whatever test runs next in the same process.
    app_kit::Appearance::instance().follow("system");
    WindowsTest::TearDown();
  }
  // In the dark run, name("window-strip") gives "window-strip-dark".
  std::string name(const std::string& what) const { return what + "-" + GetParam(); }
  // Handling one event can post others, such as a layout followed by a paint, so one pass may
  // leave a half-drawn window. Five passes are a fixed count, not a wait until the queue is empty.
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // The desk is made from a single keeper id, so handles().begin() is the pane to give the title.
  // The state is set to Running here; a case that wants another state sets it afterwards.
  std::shared_ptr<desks::WindowTab> titled(const std::string& keeper, const std::string& title) {
    auto d = desk({keeper});
    d->handles().begin()->second->setTitle(title);
    d->handles().begin()->second->setState(session::TerminalHandle::Running{});
    return d;
  }
  // Plays the core's list of trusted keys. The second host has the bracketed form that known_hosts
  // uses for a port other than 22, so the page also has to show a name with a port.
  void trusted() {
    cv1::CoreToApp m;
    for (const auto& [host, key] : std::vector<std::pair<std::string, std::string>>{
             {"build.example", kKey1}, {"[router.lan]:2222", kKey2}, {"web.example", kKey3}}) {
      auto* k = m.mutable_trusted_host_keys()->add_keys();
      k->set_host(host);
      k->set_key(key);
    }
    play(m);
  }

  // Outlives the windows, whose strips show its bell.
  attention::Attention tracker_{attention::Attention::Options{}};
  std::shared_ptr<appsync::AppSync> appSync_;  // hands the core's trusted keys to the model
};

TEST_P(ChromeScreenshot, AWindowWithPillsMarksAndTheCloseMenu) {
  // The bell of the notices, with an urgent badge.
  windows_->setAttention(&tracker_);
  tracker_.notices().add(attention::Notice::Kind::finished, "make", "", "build", 1, "", attention::Clock::now());
  tracker_.notices().add(attention::Notice::Kind::waiting, "Waiting", "", "web", 2, "k2", attention::Clock::now());
  MacWindowController& window = windows_->newWindow();
  auto& model = window.model();
  model.addDesk(titled("k1", "vim notes.md"), false);
  auto waiting = titled("k2", "make test");
  // `auto` makes a copy, so the changed flag reaches the handle only through setAttention.
  // Starting from the present value keeps its other fields as they were.
  auto attention = waiting->handles().begin()->second->attention();
  attention.unread = true;
  waiting->handles().begin()->second->setAttention(attention);
  model.addDesk(waiting, false);
  auto killed = titled("k3", "server");
  // Replaces the Running state that titled() set. The exit code is 0, so the signal's name is what
  // sets this shell apart from one that ended normally.
  killed->handles().begin()->second->setState(session::TerminalHandle::Exited{0, "SIGKILL"});
  model.addDesk(killed, false);
  model.addDesk(titled("k4", "a very long title that the pill cuts at its limit of two hundred and ten"), false);
  // Chooses the first desk outright, so the picture has a known selection and the pill hovered
  // below, at index 1, is not the selected one.
  model.selectDesk(0);
  window.show();
  settle();
  WindowTabStrip* strip = window.content()->strip();
  // The event is sent by hand because no real pointer moves in a test. sendEvent delivers it
  // before returning, so it can live on the stack.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(strip->pills()[1], &enter);
  settle();
  // isHidden() reads the button's own flag, whereas isVisible() would also depend on every parent
  // being shown.
  EXPECT_FALSE(strip->pills()[1]->closeButton()->isHidden());
  // The pill area and the sidebar's list lie on their bars' own colours, as
  // the buttons beside them do, not on the window's colour behind them.
  const QImage shot = window.grab().toImage();
  // mapTo gives a point in the window's coordinates, and pixelColor reads it as an image pixel, so
  // the two agree at a device pixel ratio of 1.
  auto colourAt = [&](const QWidget* w, QPoint p) { return shot.pixelColor(w->mapTo(&window, p)); };
  const auto* pills = strip->findChild<QScrollArea*>(QStringLiteral("tab.pills"));
  ASSERT_NE(pills, nullptr);
  // The expected colour goes through resolved(), so the same palette entry serves for the light
  // and the dark run.
  EXPECT_EQ(colourAt(pills, QPoint(pills->width() / 2, 1)), app_kit::resolved(kit::palette().barBackground));
  EXPECT_EQ(colourAt(strip, QPoint(strip->width() - 2, 1)), app_kit::resolved(kit::palette().barBackground));
  const AppSidebar* sidebar = window.sidebar();
  ASSERT_NE(sidebar, nullptr);
  EXPECT_EQ(colourAt(sidebar, QPoint(sidebar->width() / 2, sidebar->height() / 2)),
            app_kit::resolved(kit::palette().sidebarBackground));
  app_testing::saveScreenshot(window, name("window-strip"));
  // The menu is on the stack although the window is its parent. It is destroyed first, at the end
  // of the case, and takes itself off the window's list of children, so it is not deleted twice.
  QMenu menu(&window);
  strip->fillContextMenu(menu, model.tabs()[1]);
  // popup() returns at once, while exec() would wait here for a choice that nobody makes. The menu
  // is filled for tab 1 and placed under pill 1, so these indexes must stay the same.
  menu.popup(strip->pills()[1]->mapToGlobal(QPoint(10, strip->pills()[1]->height())));
  settle();
  app_testing::saveScreenshot(window, name("window-close-menu"));
  menu.close();
}

TEST_P(ChromeScreenshot, AFilledKnownHostsPage) {
  trusted();
  cv1::HostKeyChanged changed;
  // The refused key belongs to a host that trusted() has also listed, so the page has both a
  // trusted key and a refusal to show for it.
  changed.set_host("web.example");
  context_->records.recordRefused(changed, "", std::chrono::system_clock::now());
  MacWindowController& window = windows_->newWindow();
  window.model().setPage(desks::SidebarDestination::kKnownHosts);
  window.show();
  settle();
  // The page can be null, so it is tested before use; the assertion then fails cleanly instead of
  // the test crashing.
  KnownHostsView* view = window.content()->page() ? window.content()->page()->knownHostsView() : nullptr;
  ASSERT_NE(view, nullptr);
  const auto asked = sent_->of(cv1::AppToCore::kReadSshFolder);
  ASSERT_FALSE(asked.empty());
  cv1::CoreToApp m;
  // The answer carries the id of the latest request, which is how it is matched to the page that
  // is waiting for it.
  m.mutable_ssh_folder()->set_request_id(asked.back().read_ssh_folder().request_id());
  // The entries cover one host with three algorithms, a hashed host name, a wildcard with a
  // certificate authority, and a revoked key.
  for (const auto& [hosts, algorithm, marker] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"github.com", "ssh-ed25519", ""}, {"github.com", "ecdsa-sha2-nistp256", ""}, {"github.com", "ssh-rsa", ""},
           {"|1|F1E1KeoE/eEWhi10WpGv4OdiO6Y=|3988QV0VE8wmZL7suNrYQLITLCg=", "ssh-ed25519", ""},
           {"*.corp.example", "ssh-ed25519", "@cert-authority"}, {"old.example", "ssh-rsa", "@revoked"}}) {
    auto* e = m.mutable_ssh_folder()->add_known_hosts();
    e->set_hosts(hosts);
    e->set_algorithm(algorithm);
    e->set_marker(marker);
    // Builds a stand-alone fingerprint of the right length: 32 bytes of SHA-256 are 43 characters
    // in base64 without padding. The fifth character of the algorithm fills it, so "ssh-rsa" gives
    // 43 times "r" and "ssh-ed25519" 43 times "e".
    e->set_fingerprint("SHA256:" + std::string(43, algorithm[4]));
  }
  play(m);
  settle();
  // The three rows are the keys from trusted(); the six known_hosts entries played above are not
  // counted among them.
  EXPECT_EQ(view->trustedRowViews().size(), 3u);
  app_testing::saveScreenshot(window, name("known-hosts-page"));
}

TEST_P(ChromeScreenshot, TheKeysPageFromItsSidebarRow) {
  MacWindowController& window = windows_->newWindow();
  window.show();
  settle();
  QTest::mouseClick(window.sidebar()->row(desks::SidebarDestination::kKeys), Qt::LeftButton);
  // Runs what is waiting on the fixture's queue before the window's events are settled and the
  // page is looked up.
  queue_->runPending();
  settle();
  app_keys::KeysView* view = window.content()->page() ? window.content()->page()->keysView() : nullptr;
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(sent_->of(cv1::AppToCore::kReadSshFolder).empty()) << "the page asks for ~/.ssh as it opens";
  // Addresses are compared, so the page must work on the context's own models; equal copies would
  // fail.
  EXPECT_EQ(&view->page().connect(), &context_->connect);
  EXPECT_EQ(&view->page().records(), &context_->records);
  app_testing::saveScreenshot(window, name("keys-window"));
}

TEST_P(ChromeScreenshot, APortForwardingPage) {
  hosts::SavedHost host;
  host.id = hosts::Uuid::random();
  host.label = "build-box";
  host.address = "build.example";
  context_->connect.saveHost(host);
  hosts::SavedForward saved;
  saved.id = hosts::Uuid::random();
  // Ties the saved forward to the host saved just above, so the two must share this id.
  saved.hostID = host.id;
  saved.remotePort = 8188;
  saved.label = "ComfyUI";
  saved.startsWithConnection = true;
  context_->connect.saveForward(saved);
  const auto f = context_->forwards.start(context_->connect.destination(host), 3000, 0, "node", std::nullopt);
  cv1::CoreToApp m;
  // The core's message names the forward by the id that start() returned. This forward is apart
  // from the saved one, so the page has one running and one saved entry to draw.
  m.mutable_forward()->set_forward_id(f.id);
  m.mutable_forward()->set_state(cv1::Forward::STATE_RUNNING);
  m.mutable_forward()->set_local_port(3001);
  play(m);
  MacWindowController& window = windows_->newWindow();
  window.model().setPage(desks::SidebarDestination::kForwarding);
  window.show();
  settle();
  ASSERT_NE(window.content()->page(), nullptr);
  ASSERT_NE(window.content()->page()->forwardingView(), nullptr);
  app_testing::saveScreenshot(window, name("port-forwarding-page"));
}

// The app's one set of metrics, as the settings window's Colours pane sets
// it: every window's sidebar follows at once.
TEST_P(ChromeScreenshot, TheSidebarAtTheLargeSizeChosenInSettings) {
  auto& metrics = app_kit::SidebarMetrics::shared();
  // The metrics are shared by the whole process. Restoring them in a destructor also covers a
  // failed ASSERT, which returns from the test early.
  struct Back {
    app_kit::SidebarMetrics& metrics;
    ~Back() { metrics.setSize(app_kit::SidebarSize::kAutomatic); }
  } back{metrics};
  MacWindowController& window = windows_->newWindow();
  window.show();
  // Declared before the settings window that uses its store, so it is destroyed after that window.
  app_settings::testing::TestStore t;
  app_settings::SettingsWindow settings(t.store);
  settings.showPane(app_settings::SettingsPane::colours);
  settings.show();
  settle();
  auto* pane = qobject_cast<app_settings::ColourSettingsPane*>(settings.pane(app_settings::SettingsPane::colours));
  ASSERT_NE(pane, nullptr);
  // The main window is already open at this click, so its picture shows an existing sidebar taking
  // the new size, not one built with it.
  QTest::mouseClick(pane->sidebarPicker()->button(3), Qt::LeftButton);
  settle();
  EXPECT_EQ(metrics.rowHeight(), 32);
  app_testing::saveScreenshot(window, name("window-sidebar-large"));
  app_testing::saveScreenshot(settings, name("settings-sidebar-large"));
}

// Each TEST_P above runs once per value, and the values must be names that Appearance::follow
// accepts.
INSTANTIATE_TEST_SUITE_P(Appearances, ChromeScreenshot, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace norvo::app_windows
