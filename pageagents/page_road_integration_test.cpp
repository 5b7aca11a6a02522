// The whole road of a page command: a kept shell here runs the real
// `tovrel-keeper page`, the real core hands the command to the session, and
// PageAgents answers with pages of a scripted view.
#include <gtest/gtest.h>

#include "desks/testing/local_shells_fixture.h"
#include "pageagents/page_agents.h"
#include "pageagents/testing_view.h"

namespace norvo::pageagents {
namespace {

using namespace std::chrono_literals;

class PageRoadIntegration : public desks::testing::LocalShellsTest {
 protected:
  // Runs `page <words>` in the shell and waits until the screen shows `answer`.
  bool answered(const session::TerminalHandle& shell, const std::string& words, const std::string& answer) {
    type(shell, "clear; " + corebridge::testing::kKeeperProgram + " page " + words + "\r");
    return until([&] { return screen(shell).find(answer) != std::string::npos; });
  }
};

TEST_F(PageRoadIntegration, AKeptShellsPageCommandIsAnsweredByTheHandler) {
  startAs(desks::testing::kThisDevice);
  window_->newDesk();
  auto shell = newest();
  ASSERT_TRUE(prompted(*shell)) << screen(*shell);

  // Before the handler exists the session refuses.
  EXPECT_TRUE(answered(*shell, "pages", "Tovrel does not take page commands now.")) << screen(*shell);

  auto agents = PageAgents::make(app_.terminalSession, app_.connectModel, queue_);
  EXPECT_TRUE(answered(*shell, "pages", "Tovrel has this shell open no more.")) << screen(*shell);
  agents->place = [this](std::uint64_t id) -> std::optional<PageAgents::Place> {
    for (const auto& desk : window_->tabs())
      if (desk->handle(id) != nullptr) return PageAgents::Place{window_.get(), desk.get()};
    return std::nullopt;
  };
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

}  // namespace
}  // namespace norvo::pageagents
