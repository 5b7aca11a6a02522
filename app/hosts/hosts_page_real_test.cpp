// The hosts page in a window of the real app, over the real core and the
// keeper it puts on a loopback sshd. A saved host whose keep choice is on:
// its card opens a kept shell in a new desk, shows that shell while it is
// the only one, and asks "Continue a shell" once there are two, each answer
// doing what it says. The editor panel's Connect saves a new host and opens
// a kept shell its keeper lists; a serial host's panel lists another host's
// ports through the core, from the real keeper, from a stand-in keeper, and
// from a host that cannot be reached.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/hosts/host_card.h"
#include "app/hosts/host_editor_panel.h"
#include "app/hosts/hosts_view.h"
#include "app/hosts/card_grid.h"
#include "app/hosts/serial_port_fields.h"
#include "app/windows/context_actions.h"
#include "app/windows/testing/real_app.h"
#include "app/windows/window_controller.h"
#include "app/windows/window_set.h"
#include "base/testing/temp_dir.h"
#include "connect/destination_text.h"
#include "corebridge/testing/local_core.h"
#include "hosts/host_book_store.h"
#include "platform/defaults.h"
#include "session/start_message.h"
#include "session/testing/loopback_host.h"
#include "session/testing/screen_text.h"
#include "terminalkit/testing/resource_folder.h"

namespace norvo::app_hosts {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace cv1 = ::norvo::core::v1;
using app_windows::MacWindowController;
using session::TerminalHandle;
using session::testing::screenText;

class HostsPageOverTheCore : public app_windows::testing::WithRealApp<
                                 session::testing::OnLoopbackHost<corebridge::testing::LocalCoreTest>> {
 protected:
  void SetUp() override {
    WithRealApp::SetUp();
    if (HasFatalFailure()) return;
    host_->setShell("/bin/bash");
    // The host's key is known: the only questions are the app's own.
    session::testing::knowHostKey(host_->sshd(), fs::path(std::getenv("XDG_DATA_HOME")) / "norvo");
  }

  // The app as its start-up wires it, on the host book stored in the test's folder.
  void startApp() {
    session::TerminalSession::Options options;
    options.defaults = defaults_;
    options.bundle = bundle();
    ::norvo::connect::ConnectModel::Options connect;
    connect.store = std::make_shared<hosts::HostBookStore>(dir_.str() + "/hosts.json");
    WithRealApp::startApp(std::move(options), std::move(connect), dir_.str() + "/layout.json",
                          [](app_windows::MacContext& context) {
                            std::weak_ptr<session::TerminalSession> weak = context.session;
                            context.connect.setListSerialPorts(
                                [weak](const cv1::Destination& d,
                                       ::norvo::connect::ConnectModel::SerialPortsCompletion done) {
                                  if (auto s = weak.lock()) s->listSerialPorts(d, std::move(done));
                                });
                          });
  }
  static session::AppBundle bundle() { return {"0.1.0", "1", {corebridge::testing::kKeeperProgram}}; }

  // The saved host of the loopback sshd, with its keep choice on.
  hosts::SavedHost saveLoopback() {
    hosts::SavedHost box;
    box.id = hosts::Uuid::random();
    box.label = "Loopback";
    box.address = "127.0.0.1";
    box.user = sshc::testing::kTestUser;
    box.port = host_->sshd().port();
    context_->connect.saveHost(box);
    context_->connect.setKeepShells(true, context_->connect.destination(box));
    return box;
  }
  cv1::Destination kept(const hosts::SavedHost& box) const {
    cv1::Destination d = context_->connect.destination(box);
    d.set_keeper(true);
    return d;
  }

  MacWindowController& windowOnHosts() {
    MacWindowController& window = windows_->newWindowOnHosts();
    window.resize(1100, 720);
    window.show();
    return window;
  }
  static HostsView* page(MacWindowController& window) {
    for (auto* view : window.findChildren<HostsView*>())
      if (view->isVisible()) return view;
    return nullptr;
  }
  static HostCard* card(MacWindowController& window, const std::string& title) {
    HostsView* view = page(window);
    if (view == nullptr || view->hostGrid() == nullptr) return nullptr;
    for (auto* cell : view->hostGrid()->madeCells())
      if (auto* c = qobject_cast<HostCard*>(cell); c && c->content().title == title) return c;
    return nullptr;
  }
  // Back to the page, with the card's second line as `line`.
  bool showsCardLine(MacWindowController& window, const std::string& line) {
    windows_->showPage(desks::SidebarDestination::kHosts, &window);
    return until([&] {
      auto* c = card(window, "Loopback");
      return c != nullptr && c->lineView()->line().text().starts_with(line);
    });
  }
  static void clickCard(MacWindowController& window) {
    QTest::mouseClick(card(window, "Loopback"), Qt::LeftButton, {}, QPoint(60, 30));
  }

  bool answers(const TerminalHandle& h, const std::string& command, const std::string& answer) {
    session_->write(command + "\r", false, h.id());
    return until([&] { return screenText(h).find("\n" + answer) != std::string::npos; });
  }
  static bool running(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Running>(h.state()); }
  // The shells of the window's desks, in desk order.
  static std::vector<std::shared_ptr<TerminalHandle>> shellsOf(MacWindowController& window) {
    std::vector<std::shared_ptr<TerminalHandle>> out;
    for (const auto& desk : window.model().tabs())
      for (const auto& [id, h] : desk->handles()) out.push_back(h);
    return out;
  }
  // The keeper ids the host's keepers list, asked through the core.
  std::set<std::string> listedOnHost(const hosts::SavedHost& box) {
    std::optional<cv1::KeptOnHost> answer;
    session_->listKept(kept(box), true, [&](const cv1::KeptOnHost& a) { answer = a; });
    EXPECT_TRUE(until([&] { return answer.has_value(); }));
    std::set<std::string> ids;
    if (answer)
      for (const auto& k : answer->kept())
        if (!k.exited()) ids.insert(k.keeper_id());
    return ids;
  }

  base::testing::TempDir dir_{"nv-hostspage-real"};
  std::shared_ptr<platform::MemoryDefaults> defaults_ =
      std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
          {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
};

TEST_F(HostsPageOverTheCore, ACardOpensAKeptShellShowsItAloneAndAsksAmongTwo) {
  startApp();
  const hosts::SavedHost box = saveLoopback();
  MacWindowController& window = windowOnHosts();
  ASSERT_TRUE(until([&] { return card(window, "Loopback") != nullptr; }));

  // No live shell: a kept shell in a new desk, without the first
  // connection's question (the choice is stored).
  clickCard(window);
  ASSERT_TRUE(until([&] { return shellsOf(window).size() == 1 && !shellsOf(window)[0]->keeperID().empty(); }))
      << host_->sshd().log();
  const auto first = shellsOf(window)[0];
  EXPECT_TRUE(window.model().showsDesk());
  ASSERT_TRUE(answers(*first, "echo \"first-$((6*7))\"", "first-42")) << screenText(*first);
  EXPECT_EQ(listedOnHost(box), std::set<std::string>{first->keeperID()});

  // One live shell: the card shows it, and nothing new opens.
  ASSERT_TRUE(showsCardLine(window, "1 shell kept"));
  EXPECT_FALSE(window.model().showsDesk());
  const std::size_t terminals = session_->terminals().size();
  clickCard(window);
  ASSERT_TRUE(until([&] { return window.model().showsDesk(); }));
  EXPECT_TRUE(window.model().isShowing(*first));
  EXPECT_EQ(session_->terminals().size(), terminals);
  EXPECT_EQ(window.model().tabs().size(), 1u);

  // A later start of the app: the host's listing finds the kept shell, and
  // the card opens it with its screen.
  const std::string firstID = first->keeperID();
  stopApp();
  startApp();
  MacWindowController& later = windowOnHosts();
  ASSERT_TRUE(showsCardLine(later, "1 shell kept")) << "the listing of the saved host";
  clickCard(later);
  ASSERT_TRUE(until([&] { return shellsOf(later).size() == 1 && running(*shellsOf(later)[0]); }));
  const auto adopted = shellsOf(later)[0];
  EXPECT_EQ(adopted->keeperID(), firstID);
  ASSERT_TRUE(until([&] { return screenText(*adopted).find("first-42") != std::string::npos; })) << screenText(*adopted);

  // Two live shells: the question, one button per shell, then "New Shell" and "Cancel".
  later.model().openHostInNewDesk(kept(box), box.id.text());
  ASSERT_TRUE(until([&] { return shellsOf(later).size() == 2 && !shellsOf(later)[1]->keeperID().empty(); }));
  const auto second = shellsOf(later)[1];
  ASSERT_TRUE(showsCardLine(later, "2 shells kept"));
  auto ask = [&]() -> ContinueShellDialog* {
    clickCard(later);
    ContinueShellDialog* shown = nullptr;
    EXPECT_TRUE(until([&] {
      shown = page(later) ? page(later)->continueDialog() : nullptr;
      return shown != nullptr && shown->isVisible();
    }));
    return shown;
  };
  ContinueShellDialog* question = ask();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->windowTitle(), "Continue a shell");
  EXPECT_EQ(question->messageLabel()->text(), "2 shells are kept on this host. Continue one, or start a new one.");
  ASSERT_EQ(question->buttons().size(), 4u);
  EXPECT_EQ(question->buttons()[2]->text(), "New Shell");
  EXPECT_EQ(question->buttons()[3]->text(), "Cancel");
  const std::size_t before = session_->terminals().size();

  // A shell's button shows that shell.
  QTest::mouseClick(question->buttons()[0], Qt::LeftButton);
  ASSERT_TRUE(until([&] { return later.model().showsDesk(); }));
  EXPECT_TRUE(later.model().isShowing(*adopted) || later.model().isShowing(*second));
  EXPECT_EQ(session_->terminals().size(), before);
  EXPECT_FALSE(page(later) && page(later)->page().choosing());

  // "Cancel" does nothing.
  ASSERT_TRUE(showsCardLine(later, "2 shells kept"));
  question = ask();
  ASSERT_NE(question, nullptr);
  QTest::mouseClick(question->buttons()[3], Qt::LeftButton);
  ASSERT_TRUE(until([&] { return page(later) && !page(later)->page().choosing(); }));
  EXPECT_FALSE(later.model().showsDesk());
  EXPECT_EQ(session_->terminals().size(), before);

  // "New Shell" opens a third kept shell in a new desk.
  question = ask();
  ASSERT_NE(question, nullptr);
  QTest::mouseClick(question->buttons()[2], Qt::LeftButton);
  ASSERT_TRUE(until([&] { return shellsOf(later).size() == 3 && !shellsOf(later)[2]->keeperID().empty(); }))
      << host_->sshd().log();
  EXPECT_TRUE(later.model().isShowing(*shellsOf(later)[2]));
  EXPECT_EQ(listedOnHost(box), (std::set<std::string>{firstID, second->keeperID(), shellsOf(later)[2]->keeperID()}));
}

TEST_F(HostsPageOverTheCore, ConnectInTheEditorSavesANewHostAndOpensAKeptShell) {
  startApp();
  MacWindowController& window = windowOnHosts();
  ASSERT_TRUE(until([&] { return page(window) != nullptr; }));
  page(window)->page().newHost();
  HostEditorPanel* panel = nullptr;
  ASSERT_TRUE(until([&] { return (panel = page(window)->editorPanel()) != nullptr && panel->isVisible(); }));
  QTest::keyClicks(panel->labelField(), "Fresh");
  QTest::keyClicks(panel->addressField(), "127.0.0.1");
  QTest::keyClicks(panel->userField(), sshc::testing::kTestUser);
  QTest::keyClicks(panel->portField(), QString::number(host_->sshd().port()));
  QTest::mouseClick(panel->fields()->keepButton(::norvo::connect::KeepSetting::kKeep), Qt::LeftButton);
  ASSERT_TRUE(panel->connectButton()->isEnabled());
  QTest::mouseClick(panel->connectButton(), Qt::LeftButton);

  // Saved with its choice, the panel gone, then a kept shell in a new desk.
  ASSERT_EQ(context_->connect.book().hosts.size(), 1u);
  const hosts::SavedHost saved = context_->connect.book().hosts[0];
  EXPECT_EQ(saved.label, "Fresh");
  EXPECT_EQ(context_->connect.book().keepShellsFor(::norvo::connect::destinationKey(kept(saved))), true);
  ASSERT_TRUE(until([&] { return page(window) == nullptr || page(window)->editorPanel() == nullptr; }));
  ASSERT_TRUE(until([&] { return shellsOf(window).size() == 1 && !shellsOf(window)[0]->keeperID().empty(); }))
      << host_->sshd().log();
  const auto shell = shellsOf(window)[0];
  EXPECT_TRUE(window.model().isShowing(*shell));
  EXPECT_TRUE(answers(*shell, "echo \"$(id -un)-$((6*7))\"", std::string(sshc::testing::kTestUser) + "-42"));
  EXPECT_EQ(listedOnHost(saved), std::set<std::string>{shell->keeperID()});
  EXPECT_EQ(hosts::HostBookStore(dir_.str() + "/hosts.json").load().hosts.size(), 1u) << "stored, not only in memory";
}

// A serial host bound to the loopback host: the panel asks that host's
// keeper for its ports through the core.
class SerialPortsOverTheCore : public HostsPageOverTheCore {
 protected:
  // The panel of a serial host that runs through `through`.
  SerialPortFields* serialPanel(MacWindowController& window, const hosts::SavedHost& through) {
    hosts::SavedHost console;
    console.id = hosts::Uuid::random();
    console.label = "Bench UART";
    console.connection = hosts::HostConnection::kSerial;
    console.serial = hosts::SerialSettings{};
    console.through = through.id;
    context_->connect.saveHost(console);
    if (page(window) == nullptr && !until([&] { return page(window) != nullptr; })) return nullptr;
    page(window)->page().edit(console);
    HostEditorPanel* panel = nullptr;
    if (!until([&] { return (panel = page(window)->editorPanel()) != nullptr; })) return nullptr;
    return panel->fields()->serial();
  }
  // Lists the through host's ports and waits until the answer lands.
  bool list(SerialPortFields& serial) {
    if (!serial.listButton()->isVisibleTo(&serial)) return false;
    QTest::mouseClick(serial.listButton(), Qt::LeftButton);
    return until([&] { return !serial.progress()->isVisibleTo(&serial); });
  }
};

TEST_F(SerialPortsOverTheCore, TheRealKeeperListsTheHostsOwnPorts) {
  startApp();
  const hosts::SavedHost box = saveLoopback();
  MacWindowController& window = windowOnHosts();
  SerialPortFields* serial = serialPanel(window, box);
  ASSERT_NE(serial, nullptr);
  EXPECT_FALSE(serial->localPorts()->isVisibleTo(serial));
  ASSERT_TRUE(list(*serial)) << host_->sshd().log();
  EXPECT_TRUE(serial->listError()->isHidden()) << serial->listError()->text().toStdString();
  ASSERT_TRUE(serial->hostPorts()->isVisibleTo(serial));
  // The host is this computer: its keeper lists the ports this computer's
  // keeper command lists, in its words.
  const auto local = sshc::testing::run(corebridge::testing::kKeeperProgram + " serial-ports");
  const QStringList titles = serial->hostPortTitles();
  if (local.output.find("\"path\"") == std::string::npos) {
    EXPECT_EQ(titles, QStringList{QString::fromUtf8(::norvo::connect::kNoPortThere.data(),
                                                  static_cast<qsizetype>(::norvo::connect::kNoPortThere.size()))});
  } else {
    for (const QString& title : titles)
      EXPECT_NE(local.output.find("\"" + title.section(' ', 0, 0).toStdString() + "\""), std::string::npos)
          << title.toStdString();
  }
}

TEST_F(SerialPortsOverTheCore, AStandInKeepersPortsInItsOrderAndAChosenPathIsStored) {
  // A keeper build of the app's build name, already in place on the host.
  const std::string build = session::buildName(bundle());
  const std::string folder = host_->home() + "/.local/share/tovrel/" + build;
  fs::create_directories(folder);
  std::ofstream(folder + "/.complete");
  std::ofstream(folder + "/tovrel-keeper")
      << "#!/bin/sh\ncase \"$1\" in\n"
         "version) echo 'tovrel-keeper " + build + "';;\n"
         "list) echo '{\"boot\":\"b1\",\"keepers\":[]}';;\n"
         "serial-ports) echo '{\"ports\":[{\"path\":\"/dev/ttyUSB0\",\"name\":\"USB UART\"},"
         "{\"path\":\"/dev/ttyACM3\"}]}';;\n"
         "*) echo 'not here' >&2; exit 1;;\nesac\n";
  fs::permissions(folder + "/tovrel-keeper", fs::perms::owner_all);
  sshc::testing::run("chown -R 4242:4242 " + host_->home());

  startApp();
  const hosts::SavedHost box = saveLoopback();
  MacWindowController& window = windowOnHosts();
  SerialPortFields* serial = serialPanel(window, box);
  ASSERT_NE(serial, nullptr);
  ASSERT_TRUE(list(*serial)) << host_->sshd().log();
  ASSERT_TRUE(serial->hostPorts()->isVisibleTo(serial)) << serial->listError()->text().toStdString();
  EXPECT_EQ(serial->hostPortTitles(), (QStringList{"/dev/ttyUSB0 \u2014 USB UART", "/dev/ttyACM3"}));
  serial->hostPorts()->menu()->actions()[0]->trigger();
  EXPECT_EQ(serial->deviceField()->text(), "/dev/ttyUSB0");
  HostEditorPanel* panel = page(window)->editorPanel();
  QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
  const auto stored = hosts::HostBookStore(dir_.str() + "/hosts.json").load();
  const auto console = std::find_if(stored.hosts.begin(), stored.hosts.end(),
                                     [](const hosts::SavedHost& h) { return h.label == "Bench UART"; });
  ASSERT_NE(console, stored.hosts.end());
  ASSERT_TRUE(console->serial);
  EXPECT_EQ(console->serial->device, "/dev/ttyUSB0");
}

TEST_F(SerialPortsOverTheCore, AHostThatCannotBeReachedSaysWhyAndTheButtonReturns) {
  startApp();
  // A port nobody listens on: taken from the system, then let go.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  hosts::SavedHost gone;
  gone.id = hosts::Uuid::random();
  gone.label = "Gone";
  gone.address = "127.0.0.1";
  gone.user = sshc::testing::kTestUser;
  gone.port = ntohs(address.sin_port);
  context_->connect.saveHost(gone);
  MacWindowController& window = windowOnHosts();
  SerialPortFields* serial = serialPanel(window, gone);
  ASSERT_NE(serial, nullptr);
  ASSERT_TRUE(list(*serial));
  EXPECT_FALSE(serial->listError()->isHidden());
  EXPECT_TRUE(serial->listError()->text().endsWith('.')) << serial->listError()->text().toStdString();
  EXPECT_TRUE(serial->listButton()->isVisibleTo(serial)) << "the button returns for another try";
  EXPECT_FALSE(serial->hostPorts()->isVisibleTo(serial));
}

}  // namespace
}  // namespace norvo::app_hosts
