// norvo itself under Xvfb, driven through its window, where the hosts page
// once took the app down: Return in the search field when the destination's
// "keep shells" answer is already known (every device after the first, as
// the answer syncs), twice, then typing in the shell that opened; and Who
// May Log In opened on a freshly shared group where no member has a key.
// The app runs with freed memory overwritten (MALLOC_PERTURB_), so a view
// used after it was deleted fails at once rather than by chance.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/windows/testing/norvo_run.h"
#include "hosts/host_book_store.h"
#include "session/testing/loopback_host.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;

constexpr const char* kPerturbFreed = "MALLOC_PERTURB_=165";
constexpr const char* kNoThreadCache = "GLIBC_TUNABLES=glibc.malloc.tcache_count=0";

class HostsPageIntegration : public testing::NorvoIntegration {
 protected:
  fs::path support() const { return root_.path() / "data" / "norvo"; }
  void saveBook(const hosts::HostBook& book) {
    fs::create_directories(support());
    fs::permissions(support(), fs::perms::owner_all);
    ASSERT_TRUE(hosts::HostBookStore((support() / "hosts.json").string()).save(book));
  }
  std::string dump() const { return QJsonDocument(state()).toJson().toStdString(); }
  // Whether the app still runs: a crash ends it.
  bool alive() { return norvo_->wait(0ms) == -1; }
  QJsonObject named(const std::string& name) const {
    return state()["named"].toObject()[QString::fromStdString(name)].toObject();
  }
};

TEST_F(HostsPageIntegration, ReturnInTheSearchFieldWithAKnownAnswerTwiceThenTyping) {
  sshc::testing::TestHost host;
  ASSERT_TRUE(host.running()) << host.sshd().log();
  host.setShell("/bin/bash");
  session::testing::giveLoginKey(host, (root_.path() / "home").string());
  // The app and the host's keepers end before the host does, whatever the test's outcome.
  struct EndsFirst {
    std::function<void()> end;
    ~EndsFirst() { end(); }
  } endsFirst{[&] {
    norvo_.reset();
    session::testing::endHostKeepers(host);
  }};
  const std::string port = std::to_string(host.sshd().port());
  const std::string destination = std::string(sshc::testing::kTestUser) + "@127.0.0.1:" + port;
  // The answer came from another device: shells there are kept.
  hosts::HostBook book;
  book.setKeepShells(true, destination);
  saveBook(book);
  session::testing::knowHostKey(host.sshd(), support());
  start({kPerturbFreed, kNoThreadCache});
  focusWindow();

  for (std::size_t opened = 1; opened <= 2; ++opened) {
    SCOPED_TRACE(opened);
    if (opened > 1) keys({"key", "ctrl+alt+shift+k"});  // New Connection…: the hosts page again
    ASSERT_TRUE(eventually([&] { return state()["hostsSearch"].isObject(); })) << dump() << errors();
    clickAt(state()["hostsSearch"].toObject());
    keys({"key", "ctrl+a"});  // the field keeps what was typed last time
    type(destination);        // and Return: no question, the shell opens at once
    ASSERT_TRUE(eventually([&] {
      const auto now = desks();
      return !alive() || (now.size() == opened && now.back().size() == 1 && !now.back()[0].keeper.empty());
    })) << dump() << errors() << host.sshd().log();
    ASSERT_TRUE(alive()) << "the app ended: " << errors();
  }
  EXPECT_TRUE(dialogs().empty()) << "the known answer is not asked again";
  type("echo \"$(id -un)-$((6*7))\"");
  EXPECT_TRUE(eventually([&] { return desks().size() == 2 && desks()[1][0].screen.find("norvo-42") != std::string::npos; }))
      << dump() << errors();
  EXPECT_TRUE(alive()) << errors();
}

// A group just shared: the team holds no one's key. Who May Log In asks the
// host, which cannot be reached, and draws its rows again without a member
// row: the "no one" line and the failure.
TEST_F(HostsPageIntegration, WhoMayLogInOnAFreshlySharedGroup) {
  hosts::HostBook book;
  hosts::HostGroup lab{hosts::Uuid::random(), "Lab", {}, "", {}, {}};
  book.saveGroup(lab);
  hosts::SavedHost box;
  box.id = hosts::Uuid::random();
  box.label = "box";
  box.address = "127.0.0.1";
  box.port = sshc::testing::freePort();  // nothing listens
  box.user = "ann";
  box.groupID = lab.id;
  book.saveHost(box);
  book.setTeam(hosts::GroupTeam{}, lab.id);
  saveBook(book);
  start({kPerturbFreed, kNoThreadCache});
  focusWindow();

  ASSERT_TRUE(eventually([&] { return !named("group.card").isEmpty(); })) << dump() << errors();
  clickAt(named("group.card"));
  // The card's "…" menu; a click the page took while it was still laid out is made again.
  auto menuShown = [&] { return named("host.actions")["items"].toObject().contains("Who May Log In\u2026"); };
  for (int attempt = 0; attempt < 5 && !menuShown(); ++attempt) {
    ASSERT_TRUE(eventually([&] { return !named("host.menu").isEmpty(); })) << dump() << errors();
    clickAt(named("host.menu"));
    eventually(menuShown, 5s);
  }
  ASSERT_TRUE(menuShown()) << dump() << errors();
  clickAt(named("host.actions")["items"].toObject()["Who May Log In\u2026"].toObject());
  ASSERT_TRUE(eventually([&] { return !alive() || (!named("letin.noOne").isEmpty() && !named("letin.failure").isEmpty()); }))
      << dump() << errors();
  ASSERT_TRUE(alive()) << "the app ended: " << errors();
  EXPECT_NE(named("letin.noOne")["text"].toString().toStdString().find("No one in Lab has a device key here yet"),
            std::string::npos);
  EXPECT_TRUE(alive()) << errors();
}

}  // namespace
}  // namespace norvo::app_windows
