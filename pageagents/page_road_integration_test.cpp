// The whole road of a page command: a kept shell here or on a loopback sshd
// runs the real `tovrel-keeper page`, the real core hands the command to the
// session, and PageAgents answers with pages of a scripted view.
#include <gtest/gtest.h>

#include <filesystem>

#include "desks/testing/local_shells_fixture.h"
#include "pageagents/page_agents.h"
#include "pageagents/testing_view.h"
#include "session/testing/loopback_host.h"

namespace norvo::pageagents {
namespace {

using namespace std::chrono_literals;

// The road's two fixtures, on `Base`: shells of this computer, or those and a
// loopback sshd host.
template <class Base>
class PageRoad : public Base {
 protected:
  // Runs `<keeper> page <words>` in the shell and waits until the screen shows `answer`.
  bool answered(const session::TerminalHandle& shell, const std::string& keeper, const std::string& words,
                const std::string& answer) {
    this->type(shell, "clear; " + keeper + " page " + words + "\r");
    return this->until([&] { return this->screen(shell).find(answer) != std::string::npos; });
  }
  bool answered(const session::TerminalHandle& shell, const std::string& words, const std::string& answer) {
    return answered(shell, corebridge::testing::kKeeperProgram, words, answer);
  }
  // Lets the handler find each terminal in this test's one window.
  void placeInWindow(PageAgents& agents) {
    agents.place = [this](std::uint64_t id) -> std::optional<PageAgents::Place> {
      for (const auto& desk : this->window_->tabs())
        if (desk->handle(id) != nullptr) return PageAgents::Place{this->window_.get(), desk.get()};
      return std::nullopt;
    };
  }
};

using PageRoadIntegration = PageRoad<desks::testing::LocalShellsTest>;

TEST_F(PageRoadIntegration, AKeptShellsPageCommandIsAnsweredByTheHandler) {
  startAs(desks::testing::kThisDevice);
  window_->newDesk();
  auto shell = newest();
  ASSERT_TRUE(prompted(*shell)) << screen(*shell);

  // Before the handler exists the session refuses.
  EXPECT_TRUE(answered(*shell, "pages", "Tovrel does not take page commands now.")) << screen(*shell);

  auto agents = PageAgents::make(app_.terminalSession, app_.connectModel, queue_);
  EXPECT_TRUE(answered(*shell, "pages", "Tovrel has this shell open no more.")) << screen(*shell);
  placeInWindow(*agents);
  EXPECT_TRUE(answered(*shell, "pages", "No page is open beside this shell. Open one: open http://localhost:PORT/"))
      << screen(*shell);

  auto page = window_->openPage(3000, "/docs", *shell, *window_->tabs()[0], false, false);
  auto view = std::make_shared<testing::ScriptedView>(*queue_);
  view->address = "http://localhost:3000/docs";
  view->shownTitle = "Docs";
  page->setWebView(view);
  EXPECT_TRUE(answered(*shell, "pages", "- http://localhost:3000/docs \u2014 \"Docs\"")) << screen(*shell);
  EXPECT_TRUE(answered(*shell, "console", "The page has logged nothing.")) << screen(*shell);
  EXPECT_EQ(page->agent(), "An agent");
}

class PageRoadOnHostIntegration : public PageRoad<session::testing::OnLoopbackHost<desks::testing::LocalShellsTest>> {
 protected:
  void SetUp() override {
    PageRoad::SetUp();
    if (HasFatalFailure()) return;
    startAs(desks::testing::kThisDevice);
    session::testing::trustHostKeys(*app_.terminalSession);
  }
  static bool failed(const session::TerminalHandle& h) {
    return std::holds_alternative<session::TerminalHandle::Failed>(h.state());
  }
  // The relay that carries the host's page commands here listens on the host.
  bool relayListens() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(host_->home() + "/.local/state/tovrel/keepers/pages", ec))
      if (e.is_socket(ec)) return true;
    return false;
  }
};

TEST_F(PageRoadOnHostIntegration, AHostsKeptShellIsRefusedOnceItsUserTurnedAgentPagesOff) {
  hosts::SavedHost box;
  box.id = hosts::Uuid::random();
  box.label = "Loopback";
  box.address = "127.0.0.1";
  box.user = sshc::testing::kTestUser;
  box.port = host_->sshd().port();
  hosts::HostBook book;
  book.hosts.push_back(box);
  app_.connectModel.replaceBook(book);
  cv1::Destination destination = app_.connectModel.destination(box);
  destination.set_keeper(true);
  window_->openHostInNewDesk(destination, box.id.text());
  auto shell = newest();
  ASSERT_TRUE(until([&] { return !shell->keeperID().empty() || failed(*shell); }));
  ASSERT_FALSE(failed(*shell)) << std::get<session::TerminalHandle::Failed>(shell->state()).message;
  ASSERT_TRUE(until([&] { return relayListens(); })) << screen(*shell);
  auto agents = PageAgents::make(app_.terminalSession, app_.connectModel, queue_);
  placeInWindow(*agents);

  // The keeper the core put on the host (the first of its names there).
  const std::string keeper = "\"$(ls -d ~/.local/share/tovrel/*/tovrel-keeper | head -n 1)\"";
  EXPECT_TRUE(answered(*shell, keeper, "pages", "No page is open beside this shell.")) << screen(*shell);
  app_.connectModel.setAgentPages(false, *shell->destination());
  EXPECT_TRUE(answered(*shell, keeper, "pages", "Agents on ")) << screen(*shell);
}

}  // namespace
}  // namespace norvo::pageagents
