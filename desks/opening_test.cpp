// Opening shells: what each kind of opening files on the new handle and
// asks of the core, where the new pane goes, and consoles of saved hosts.
#include <gtest/gtest.h>

#include "desks/testing/shells_fixture.h"
#include "platform/app_folders.h"

namespace norvo::desks {
namespace {

using namespace testing;

// The handle fields an opening sets.
struct Fields {
  std::string destination;  // the host, empty for none
  std::string keeperID, hostBoot, origin;
  bool console = false;  // the session's console of the origin
  bool joined = false;
  std::string directory, savedDirectory;
  bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << "{dest=" << f.destination << " keeper=" << f.keeperID << " boot=" << f.hostBoot
             << " origin=" << f.origin << " console=" << f.console << " joined=" << f.joined
             << " dir=" << f.directory << " saved=" << f.savedDirectory << "}";
}

Fields fieldsOf(const TerminalHandle& h) {
  const bool console = h.console() && h.console()->argv == std::vector<std::string>{"console-of", h.origin()};
  return {h.destination() ? h.destination()->host() : "", h.keeperID(), h.hostBoot(), h.origin(), console,
          h.joined(), h.directory(), h.savedDirectory()};
}

tv1::KeptTerminal kept(std::string keeper, std::string folder, std::string origin = "") {
  tv1::KeptTerminal k;
  k.set_keeper_id(std::move(keeper));
  k.set_working_directory(std::move(folder));
  k.set_origin(std::move(origin));
  return k;
}

class OpeningTest : public ShellsTest {
 protected:
  // A front shell on box, opened for it, in a desk of its own.
  std::shared_ptr<TerminalHandle> boxShell() {
    auto h = filedShell(to("me", "box.example"));
    h->setOrigin(box_.id.text());
    deskOf(h);
    return h;
  }
  std::shared_ptr<TerminalHandle> newest() { return session().terminals().rbegin()->second; }
};

TEST_F(OpeningTest, EachOpeningFilesItsHandleAndSendsItsRequest) {
  const std::string home = platform::homeFolder();
  hosts::SavedHost mac;
  mac.id = hosts::Uuid::random();
  mac.address = "studio.lan";
  mac.user = "me";
  mac.machine = "MACHINE-2";
  hosts::SavedHost serial;
  serial.id = hosts::Uuid::random();
  serial.connection = hosts::HostConnection::kSerial;
  serial.serial = hosts::SerialSettings{.device = "/dev/ttyUSB0", .speed = 9600};
  serial.throughMachine = "MACHINE-2";
  hosts::SavedHost telnet;
  telnet.id = hosts::Uuid::random();
  telnet.connection = hosts::HostConnection::kTelnet;
  telnet.address = " router.lan ";
  auto book = app_.connectModel.book();
  book.hosts.insert(book.hosts.end(), {mac, serial, telnet});
  app_.connectModel.replaceBook(book);

  const std::string triggers = R"(triggers { id: "t1" pattern: "done" highlight: true })";
  struct Case {
    std::string name;
    std::function<std::shared_ptr<TerminalHandle>()> open;
    Fields fields;
    std::string request;  // $ID: the new id, $BOX/$SERIAL/$TELNET: host ids
  };
  const std::vector<Case> cases = {
      {"adopt on a host, origin found for the destination",
       [&] { return window_->openHostShell(to("me", "box.example"), kept(std::string(kKeeper), "/srv"), "boot-1", true); },
       {"box.example", std::string(kKeeper), "boot-1", "$BOX", true, true, "", "/srv"},
       R"(open_host { terminal { terminal_id: $ID adopt: "0123456789abcdef" shell_integration: true join: true
            origin: "$BOX" TRIGGERS } destination { host: "box.example" user: "me" } host_boot: "boot-1" })"},
      {"adopt on a host with no keeper never joins",
       [&] { return window_->openHostShell(to("x", "elsewhere"), kept("", "", "given"), "", true); },
       {"elsewhere", "", "", "given", true, false, "", ""},
       R"(open_host { terminal { terminal_id: $ID shell_integration: true origin: "given" TRIGGERS }
            destination { host: "elsewhere" user: "x" } })"},
      {"adopt on an unknown host: no origin, no console",
       [&] { return window_->openHostShell(to("x", "elsewhere"), kept(std::string(kKeeper), ""), "", false); },
       {"elsewhere", std::string(kKeeper), "", "", false, false, "", ""},
       R"(open_host { terminal { terminal_id: $ID adopt: "0123456789abcdef" shell_integration: true TRIGGERS }
            destination { host: "elsewhere" user: "x" } })"},
      {"adopt here",
       [&] { return window_->openLocalShell(kept(std::string(kKeeper), "/srv", "ignored"), true); },
       {"", std::string(kKeeper), "", "", false, true, "", "/srv"},
       R"(open_local { terminal_id: $ID adopt: "0123456789abcdef" join: true TRIGGERS })"},
      {"new desk here without a folder",
       [&] {
         window_->newDesk();
         return newest();
       },
       {"", "", "", "", false, false, home, ""},
       R"(open_local { terminal_id: $ID persist: true shell_integration: true TRIGGERS })"},
      {"new desk here in a folder",
       [&] {
         window_->newDesk("/tmp/work");
         return newest();
       },
       {"", "", "", "", false, false, "/tmp/work", ""},
       R"(open_local { terminal_id: $ID working_directory: "/tmp/work" persist: true shell_integration: true
            TRIGGERS })"},
      {"split of a host shell",
       [&] {
         boxShell()->setKeeperID(std::string(kKeeper));
         sent_->clear();
         window_->split(SplitAxis::kHorizontal);
         return newest();
       },
       {"box.example", "", "", "$BOX", true, false, "", ""},
       R"(open_host { terminal { terminal_id: $ID shell_integration: true origin: "$BOX" TRIGGERS }
            destination { host: "box.example" user: "me" } })"},
      {"new tab beside a shell here in its folder",
       [&] {
         auto front = filedShell();
         front->setDirectory("/var/tmp");
         front->setKeeperID(std::string(kKeeper));
         deskOf(front);
         sent_->clear();
         window_->newTabInPane();
         return newest();
       },
       {"", "", "", "", false, false, "/var/tmp", ""},
       R"(open_local { terminal_id: $ID working_directory: "/var/tmp" persist: true shell_integration: true
            TRIGGERS })"},
      {"new desk on a host, origin found",
       [&] {
         window_->openHostInNewDesk(to("me", "box.example"));
         return newest();
       },
       {"box.example", "", "", "$BOX", true, false, "", ""},
       R"(open_host { terminal { terminal_id: $ID shell_integration: true origin: "$BOX" TRIGGERS }
            destination { host: "box.example" user: "me" } })"},
      {"new desk on a host, an empty origin given stays",
       [&] {
         window_->openHostInNewDesk(to("me", "box.example"), "");
         return newest();
       },
       {"box.example", "", "", "", false, false, "", ""},
       R"(open_host { terminal { terminal_id: $ID shell_integration: true TRIGGERS }
            destination { host: "box.example" user: "me" } })"},
      {"serial console through another computer's keeper",
       [&] {
         EXPECT_EQ(window_->openConsole(serial), std::nullopt);
         return newest();
       },
       {"studio.lan", "", "", "$SERIAL", true, false, "", ""},
       R"(open_host { terminal { terminal_id: $ID shell_integration: true origin: "$SERIAL" TRIGGERS
            argv: ["tovrel-keeper", "serial", "--speed", "9600", "--data", "8", "--parity", "none", "--stop", "1",
                   "--flow", "none", "--", "/dev/ttyUSB0"] }
            destination { host: "studio.lan" user: "me" keeper: true } })"},
      {"telnet console here",
       [&] {
         EXPECT_EQ(window_->openConsole(telnet), std::nullopt);
         return newest();
       },
       {"", "", "", "$TELNET", true, false, home, ""},
       R"(open_local { terminal_id: $ID persist: true shell_integration: true origin: "$TELNET" TRIGGERS
            argv: ["tovrel-keeper", "telnet", "router.lan", "23"] })"},
      {"a shell like a host shell opens in no folder",
       [&] {
         auto old = filedShell(to("me", "box.example"));
         old->setDirectory("/home/me/src");
         sent_->clear();
         return window_->openShellLike(*old);
       },
       {"box.example", "", "", "$BOX", true, false, "", ""},
       R"(open_host { terminal { terminal_id: $ID shell_integration: true origin: "$BOX" TRIGGERS }
            destination { host: "box.example" user: "me" } })"},
      {"a shell like one here without a folder",
       [&] {
         auto old = filedShell();
         sent_->clear();
         return window_->openShellLike(*old);
       },
       {"", "", "", "", false, false, home, ""},
       R"(open_local { terminal_id: $ID persist: true shell_integration: true TRIGGERS })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_->clear();
    auto handle = c.open();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->id(), session().terminals().rbegin()->first) << "the session's newest id";
    EXPECT_EQ(session().terminal(handle->id()), handle) << "filed before anything answers";
    const std::map<std::string, std::string> ids = {{"$ID", std::to_string(handle->id())},
                                                    {"$BOX", box_.id.text()},
                                                    {"$SERIAL", serial.id.text()},
                                                    {"$TELNET", telnet.id.text()},
                                                    {"TRIGGERS", triggers}};
    Fields want = c.fields;
    want.origin = filled(want.origin, ids);
    EXPECT_EQ(fieldsOf(*handle), want);
    expectSame(one(), parsed(filled(c.request, ids)));
  }
}

TEST_F(OpeningTest, ShellsOpenedInTwoWindowsTakeConsecutiveIDs) {
  auto other = WindowModel::make("other", app_);
  window_->newDesk();
  other->newDesk();
  const auto first = window_->tabs()[0]->handles().begin()->first;
  const auto second = other->tabs()[0]->handles().begin()->first;
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(other->selected(), 0);
  EXPECT_EQ(app_.saves, 2);
}

TEST_F(OpeningTest, AKeeperIDThatNoKeeperGivesOpensNothing) {
  for (const std::string bad : {"0123456789ABCDEF", "0123456789abcde", "../../etc/passwd", "0123456789abcdef0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(window_->openHostShell(to("me", "box.example"), kept(bad, ""), "", false));
    EXPECT_FALSE(window_->openLocalShell(kept(bad, ""), false));
  }
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(session().terminals().empty());
}

TEST_F(OpeningTest, SplitsGoAfterTheFocusedPaneAndShareItsPlace) {
  auto first = boxShell();
  window_->split(SplitAxis::kHorizontal);  // first | second
  const std::uint64_t second = newest()->id();
  window_->tabs()[0]->tab().focus(T(first->id()));
  app_.saves = 0;
  window_->split(SplitAxis::kHorizontal);  // first | third | second
  const std::uint64_t third = newest()->id();
  const WindowTab& desk = *window_->tabs()[0];
  EXPECT_EQ(desk.tab().tree().leaves(), (std::vector<PaneID>{T(first->id()), T(third), T(second)}));
  EXPECT_EQ(desk.tab().tree().asSplit()->fractions, (std::vector<double>{0.25, 0.25, 0.5}));
  EXPECT_EQ(desk.tab().focus(), T(third));
  EXPECT_EQ(desk.tab().focusRequest(T(third)), 1);
  EXPECT_EQ(desk.handles().size(), 3u);
  EXPECT_EQ(app_.saves, 1);

  window_->split(SplitAxis::kVertical);  // third becomes third over fourth
  EXPECT_EQ(desk.tab().tree().leaves().size(), 4u);
  EXPECT_EQ(desk.tab().tree().asSplit()->fractions, (std::vector<double>{0.25, 0.25, 0.5})) << "a new split inside";
}

TEST_F(OpeningTest, ASplitBesideAPageOpensOnTheFrontShellsHost) {
  auto shell = boxShell();
  WindowTab& desk = *window_->tabs()[0];
  auto page = window_->openPageBeside("https://example.org", T(shell->id()), shell.get(), desk);
  ASSERT_EQ(desk.tab().focus(), PaneID::page(page->id()));
  sent_->clear();
  window_->split(SplitAxis::kHorizontal);
  auto added = newest();
  ASSERT_TRUE(added->destination());
  EXPECT_EQ(added->destination()->host(), "box.example");
  EXPECT_EQ(desk.tab().tree().leaves(),
            (std::vector<PaneID>{T(shell->id()), PaneID::page(page->id()), T(added->id())}));
}

TEST_F(OpeningTest, ANewTabJoinsTheFocusedStackAndNothingOpensWithoutAFrontShell) {
  window_->newTabInPane();
  window_->split(SplitAxis::kHorizontal);
  window_->newDeskLikeFocused();  // no desk shown: a desk here in the home folder
  EXPECT_EQ(window_->tabs().size(), 1u);
  auto first = window_->tabs()[0]->handles().begin()->second;
  first->setDirectory("/tmp");
  window_->newTabInPane();
  const TabModel& tab = window_->tabs()[0]->tab();
  const std::uint64_t added = newest()->id();
  EXPECT_EQ(tab.tree().leaves(), std::vector<PaneID>{T(added)});
  EXPECT_EQ(tab.stack(T(added)), (std::vector<PaneID>{T(first->id()), T(added)}));
  EXPECT_EQ(tab.focus(), T(added));

  window_->setShowsHosts(true);
  const auto count = session().terminals().size();
  window_->newTabInPane();
  window_->split(SplitAxis::kVertical);
  EXPECT_EQ(session().terminals().size(), count);
}

TEST_F(OpeningTest, ANewDeskLikeTheFocusedOneFollowsItsHostOrFolder) {
  auto here = filedShell();
  here->setDirectory("/opt");
  deskOf(here);
  sent_->clear();
  window_->newDeskLikeFocused();
  EXPECT_EQ(one().open_local().working_directory(), "/opt");

  EXPECT_FALSE(window_->newDeskOnSameHost()) << "the front shell runs here";
  boxShell();
  EXPECT_TRUE(window_->newDeskOnSameHost());
  EXPECT_EQ(one().open_host().terminal().origin(), box_.id.text());
  EXPECT_EQ(window_->selected(), 3);
}

TEST_F(OpeningTest, ConsolesAnswerWhyTheyCannotOpen) {
  hosts::SavedHost ssh = box_;
  hosts::SavedHost gone;
  gone.connection = hosts::HostConnection::kTelnet;
  gone.address = "router";
  gone.through = hosts::Uuid::random();
  hosts::SavedHost stranger;
  stranger.connection = hosts::HostConnection::kSerial;
  stranger.serial = hosts::SerialSettings{.device = "/dev/ttyS0"};
  stranger.throughMachine = "NOT-IN-BOOK";
  auto telnetTo = [](std::string address) {
    hosts::SavedHost h;
    h.connection = hosts::HostConnection::kTelnet;
    h.address = std::move(address);
    return h;
  };
  auto serialAt = [](std::string device) {
    hosts::SavedHost h;
    h.connection = hosts::HostConnection::kSerial;
    h.serial = hosts::SerialSettings{.device = std::move(device)};
    return h;
  };
  hosts::SavedHost portless;
  portless.connection = hosts::HostConnection::kSerial;
  const std::string notValid(WindowModel::kConsoleNotValid);
  const struct {
    hosts::SavedHost host;
    std::string answer;
  } cases[] = {
      {ssh, "This host is reached over SSH."},
      {gone, "The host it runs on is no longer in your hosts. Choose another in Edit Host."},
      {stranger,
       "It is a serial port of another computer. Add that computer to your hosts, with its SSH server on, and "
       "connect to it once, so this device can reach the port through it."},
      {telnetTo("-oProxyCommand=x"), notValid},
      {telnetTo("host;reboot"), notValid},
      {telnetTo("a b"), notValid},
      {telnetTo(""), notValid},
      {serialAt("/etc/passwd"), notValid},
      {serialAt("/dev/../etc/passwd"), notValid},
      {serialAt("/dev/"), notValid},
      {serialAt("/dev/tty\nS0"), notValid},
      {portless, notValid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + " " + c.host.address);
    EXPECT_EQ(window_->openConsole(c.host), c.answer);
  }
  EXPECT_TRUE(window_->tabs().empty());
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(session().terminals().empty());

  // Names and devices that are fine open.
  for (const auto& host : {telnetTo("10.0.0.1"), telnetTo("fe80::1"), telnetTo("sw-1.lan"),
                           serialAt("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0")}) {
    EXPECT_EQ(window_->openConsole(host), std::nullopt);
  }
  EXPECT_EQ(window_->tabs().size(), 4u);
}

TEST_F(OpeningTest, APortPageIsReusedAndPlacedBesideOrBehindItsShell) {
  auto shell = boxShell();
  WindowTab& desk = *window_->tabs()[0];
  auto page = window_->openPage(8080, "/a", *shell, desk, false, true);
  EXPECT_EQ(page->port(), 8080u);
  EXPECT_EQ(desk.tab().focus(), T(shell->id())) << "the shell stays in front";
  EXPECT_EQ(desk.tab().tree().leaves(), std::vector<PaneID>{T(shell->id())});
  EXPECT_EQ(desk.tab().stack(T(shell->id())), (std::vector<PaneID>{T(shell->id()), PaneID::page(page->id())}));

  auto again = window_->openPage(8080, "", *shell, desk, true, false);
  EXPECT_EQ(again, page);
  EXPECT_EQ(page->path(), "/");
  EXPECT_EQ(page->loads(), 1u);
  EXPECT_EQ(desk.tab().focus(), PaneID::page(page->id()));
  EXPECT_EQ(desk.tab().allPanes().size(), 2u);

  auto beside = window_->openPage(3000, "/", *shell, desk, true, false);
  EXPECT_EQ(desk.tab().tree().leaves().size(), 2u);
  EXPECT_EQ(desk.tab().focus(), PaneID::page(beside->id()));

  auto stranger = filedShell();
  auto unplaced = window_->openPage(5000, "/", *stranger, desk, true, true);
  EXPECT_TRUE(desk.tab().pages().contains(unplaced->id()));
  EXPECT_FALSE(desk.tab().place(PaneID::page(unplaced->id())));
}

}  // namespace
}  // namespace norvo::desks
