#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "terminalkit/terminal_hooks.h"
#include "terminalkit/terminal_view_core.h"
#include "terminalkit/testing/fixed_metrics.h"

namespace norvo::terminalkit {
namespace {

using namespace std::chrono_literals;

using testing::fixedMetrics;

// Rows: 0 a mention before any prompt, 1 a prompt in /proj, 2 a compiler
// message, 3 a prompt that recorded no directory, 4 a mention under it,
// 5 a prompt in /proj again, 6 an address, 7 a hyperlink to a mail address
// over a mention, 8 a mail hyperlink over plain words.
constexpr const char* kScreen = R"(seq: 1 columns: 80 rows: 24
  styles { link: "mailto:a@b.c" }
  changed_rows { index: 0 line { runs { text: "early.c:1 x" } } }
  changed_rows { index: 1 line { runs { text: "$ make" } mark { prompt: true directory: "/proj" } } }
  changed_rows { index: 2 line { runs { text: "main.c:3:1: error: x" } } }
  changed_rows { index: 3 line { runs { text: "$ make" } mark { prompt: true } } }
  changed_rows { index: 4 line { runs { text: "main.c:9: x" } } }
  changed_rows { index: 5 line { runs { text: "$ ls" } mark { prompt: true directory: "/proj" } } }
  changed_rows { index: 6 line { runs { text: "see https://example.com/x now" } } }
  changed_rows { index: 7 line { runs { style: 1 text: "other.c:4" } } }
  changed_rows { index: 8 line { runs { style: 1 text: "write to us" } } })";

struct Ask {
  std::string directory;
  std::vector<std::string> paths;
  TerminalHooks::PathsAnswer answer;
};

class ViewLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core->bounds = TerminalGrid::contentSize(80, 24, core->font().metrics);
    v1::TerminalFrame f;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(kScreen, &f));
    ASSERT_TRUE(model->apply(f));
    core->setModel(model);
    core->askPaths = [this](const std::string& directory, const std::vector<std::string>& paths,
                            TerminalHooks::PathsAnswer answer) { asks.push_back({directory, paths, std::move(answer)}); };
    core->openLink = [this](const TerminalLinkTarget& target) { opened.push_back(target.url); };
    core->playAlertSound = [this] { ++alerts; };
    core->hoverChanged = [this] { ++hoverChanges; };
  }
  static TerminalPoint at(int row, int column) { return {6 + column * 8.0 + 1, 6 + row * 16.0 + 1}; }
  void answer(std::size_t ask, std::optional<std::vector<std::string>> files) { asks.at(ask).answer(std::move(files)); }

  TerminalViewCore::TimePoint clock{};
  std::shared_ptr<TerminalViewCore> core =
      TerminalViewCore::make(13, 2, TerminalViewCore::Options{nullptr, [this] { return clock; }, &fixedMetrics});
  std::shared_ptr<TerminalModel> model = std::make_shared<TerminalModel>(TerminalID{5}, nullptr);
  std::vector<Ask> asks;
  std::vector<std::string> opened;
  int alerts = 0;
  int hoverChanges = 0;
};

TEST_F(ViewLinksTest, HoveringAMentionUnderlinesItOnceTheHostAnswers) {
  core->setHoverPoint(at(2, 2));
  EXPECT_FALSE(core->hoveredLink()) << "nothing until the answer";
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].directory, "/proj");
  EXPECT_EQ(asks[0].paths, std::vector<std::string>{"main.c"});
  core->setHoverPoint(at(2, 5));
  EXPECT_EQ(asks.size(), 1u) << "one question per key at a time";

  answer(0, std::vector<std::string>{"/proj/main.c"});
  ASSERT_TRUE(core->hoveredLink());
  EXPECT_EQ(core->hoveredLink()->url, "file:///proj/main.c#L3C1");
  EXPECT_EQ(core->hoveredLink()->file, std::optional<std::string>("/proj/main.c"));
  EXPECT_EQ(core->hoveredLink()->spans, (std::vector<TerminalLink::Span>{{2, 0, 10}}));
  EXPECT_EQ(hoverChanges, 1) << "without a pointer move";

  clock += 59s;
  core->setHoverPoint(at(2, 1));
  EXPECT_EQ(asks.size(), 1u) << "a file answer holds for 60 s";
  clock += 2s;
  core->setHoverPoint(at(2, 2));
  EXPECT_EQ(asks.size(), 2u) << "and is asked again after";

  core->setHoverPoint(at(4, 1));
  EXPECT_FALSE(core->hoveredLink());
  EXPECT_EQ(asks.size(), 2u) << "a prompt without a directory: no question";
  EXPECT_FALSE(core->activateLink(at(4, 1)));
}

TEST_F(ViewLinksTest, ClicksOpenWhenAnsweredOrPlayTheAlert) {
  EXPECT_TRUE(core->activateLink(at(2, 0)));
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_TRUE(opened.empty());
  answer(0, std::vector<std::string>{"/proj/src/main.c"});
  EXPECT_EQ(opened, std::vector<std::string>{"file:///proj/src/main.c#L3C1"});

  // Before any prompt: the empty directory; the host says it is missing.
  EXPECT_TRUE(core->activateLink(at(0, 1)));
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[1].directory, "");
  answer(1, std::vector<std::string>{""});
  EXPECT_EQ(alerts, 1);
  EXPECT_TRUE(core->activateLink(at(0, 1)));
  EXPECT_EQ(alerts, 2) << "known missing: the alert at once";
  clock += 5s;
  core->setHoverPoint(at(0, 1));
  EXPECT_EQ(asks.size(), 3u) << "a missing answer holds for 5 s";

  // Answers that are no answer cancel the pending open and cache nothing.
  for (const auto& bad : {std::optional<std::vector<std::string>>(),
                          std::optional(std::vector<std::string>{"/a", "/b"})}) {
    core->setHoverPoint(std::nullopt);
    const std::size_t asked = asks.size();
    EXPECT_TRUE(core->activateLink(at(7, 1)));
    ASSERT_EQ(asks.size(), asked + 1) << "a link of another scheme falls through to the mention";
    answer(asked, bad);
    EXPECT_TRUE(core->hasUnresolvedMention(at(7, 1)));
  }
  EXPECT_EQ(opened.size(), 1u);

  EXPECT_TRUE(core->activateLink(at(6, 6)));
  EXPECT_EQ(opened.back(), "https://example.com/x");
  EXPECT_FALSE(core->activateLink(at(8, 1))) << "a mail link over words: ordinary clicking";
  EXPECT_FALSE(core->activateLink(at(20, 1)));
}

TEST_F(ViewLinksTest, TheCacheIsBoundedAndBelongsToOneModel) {
  for (int i = 0; i < 512; ++i) core->pathsAnswered(std::vector<std::string>{""}, "/d" + std::string(1, '\0') + std::to_string(i));
  EXPECT_EQ(core->pathAnswerCount(), 512u);
  core->pathsAnswered(std::vector<std::string>{""}, std::string("/d\0x", 4));
  EXPECT_EQ(core->pathAnswerCount(), 1u) << "emptied above 511 entries";

  core->setHoverPoint(at(2, 1));
  ASSERT_EQ(asks.size(), 1u);
  auto other = std::make_shared<TerminalModel>(TerminalID{6}, nullptr);
  core->setModel(other);
  EXPECT_EQ(core->pathAnswerCount(), 0u) << "another host's answers do not carry over";
  answer(0, std::vector<std::string>{"/proj/main.c"});
  EXPECT_EQ(core->pathAnswerCount(), 0u) << "nor do its late answers";

  core->setModel(model);
  core->setHoverPoint(at(2, 1));
  ASSERT_EQ(asks.size(), 2u);
  core.reset();
  answer(1, std::vector<std::string>{"/proj/main.c"});  // the controller has gone: nothing happens
}

TEST_F(ViewLinksTest, LinkMenuItems) {
  std::vector<std::string> copied;
  auto copy = [&](const std::string& text) { copied.push_back(text); };
  auto labels = [](const std::vector<TerminalMenuItem>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item.label;
    return out;
  };
  auto run = [](const TerminalMenuItem& item) { std::get<TerminalMenuItem::Action>(item.kind).run(); };

  auto web = core->linkMenuItems(at(6, 6), copy);
  EXPECT_EQ(labels(web), "Open Link, Copy Link");
  run(web[1]);
  run(web[0]);
  EXPECT_EQ(copied.back(), "https://example.com/x");
  EXPECT_EQ(opened.back(), "https://example.com/x");

  auto unresolved = core->linkMenuItems(at(2, 1), copy);
  EXPECT_EQ(labels(unresolved), "Open File");
  EXPECT_EQ(asks.size(), 1u) << "the menu's look at the link asked";
  run(unresolved[0]);
  answer(0, std::vector<std::string>{"/proj/main.c"});
  EXPECT_EQ(opened.back(), "file:///proj/main.c#L3C1") << "opened once the answer came";

  auto known = core->linkMenuItems(at(2, 1), copy);
  EXPECT_EQ(labels(known), "Open File, Copy Path");
  run(known[1]);
  EXPECT_EQ(copied.back(), "/proj/main.c") << "the path, not the address";

  EXPECT_EQ(labels(core->linkMenuItems(at(8, 1), copy)), "") << "an address without a target, no mention";

  const std::size_t copies = copied.size(), opens = opened.size();
  core.reset();
  run(known[0]);
  run(known[1]);
  EXPECT_EQ(copied.size(), copies) << "chosen after the pane closed: nothing";
  EXPECT_EQ(opened.size(), opens);
}

TEST(TerminalHooksTest, AdaptorsPassCallsAndDecideTheKeyRowsMenus) {
  auto core = TerminalViewCore::make(13, 1, TerminalViewCore::Options{nullptr, {}, &fixedMetrics});
  TerminalHooks hooks;
  int snippetsOpened = 0, focus = 0;
  std::vector<std::string> snippetNames = {"deploy"};
  hooks.snippets = [&] {
    std::vector<TerminalMenuItem> items;
    for (const auto& name : snippetNames) items.push_back(TerminalMenuItem::action(name, [] {}));
    return items;
  };
  hooks.hosts = [] { return std::vector<TerminalMenuItem>{TerminalMenuItem::action("web-1", [] {})}; };
  hooks.openSnippets = [&] { ++snippetsOpened; };
  hooks.focusChanged = [&](bool f) { focus += f ? 1 : -10; };
  hooks.isAppShortcut = [](std::string_view key, std::uint32_t modifiers) { return key == "f" && modifiers == 5; };
  installHooks(*core, hooks);

  snippetNames.push_back("backup");  // menus read the hooks anew when shown
  EXPECT_EQ(core->rowMenu(TerminalRowKey::snippets).size(), 2u);
  EXPECT_EQ(core->rowMenu(TerminalRowKey::hosts).at(0).label, "web-1");
  EXPECT_TRUE(core->rowMenu(TerminalRowKey::tab).empty());
  ASSERT_TRUE(core->rowOpens(TerminalRowKey::snippets));
  core->rowOpens(TerminalRowKey::snippets)();
  EXPECT_EQ(snippetsOpened, 1);
  EXPECT_FALSE(core->rowOpens(TerminalRowKey::hosts));
  EXPECT_FALSE(core->rowOpens(TerminalRowKey::escape));
  core->focusChanged(true);
  EXPECT_EQ(focus, 1);
  EXPECT_TRUE(core->isAppShortcut("f", 5));
  EXPECT_FALSE(core->isAppShortcut("f", 4));

  hooks.openSnippets = nullptr;
  installHooks(*core, hooks);
  EXPECT_FALSE(core->rowOpens(TerminalRowKey::snippets));
}

}  // namespace
}  // namespace norvo::terminalkit
