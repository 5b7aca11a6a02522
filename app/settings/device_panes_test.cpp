/*
 * Checks the quoting of keeper paths, the copied agent commands, the card's spacing and the device
 * name field. The main command test goes all the way through: it clicks a copy button, takes the
 * text from the clipboard and runs it in a real shell against a stub program. The name test types
 * into the field and also changes the name object directly, comparing what is stored with what is
 * shown.
 */
#include "app/settings/device_panes.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/kit/copy_button.h"
#include "app/kit/form_kit.h"
#include "base/testing/temp_dir.h"
#include "platform/defaults.h"

namespace norvo::app_settings {
namespace {

namespace fs = std::filesystem;

// Covers each outcome: plain words unchanged, blanks and shell signs quoted, a single quote
// spliced in, and an empty path kept as a word of its own.
TEST(Agents, APathIsQuotedForTheShellOnlyWhenItMustBe) {
  const struct {
    std::string path, word;
  } cases[] = {{"/opt/norvo/libexec/tovrel-keeper", "/opt/norvo/libexec/tovrel-keeper"},
               {"/a/b_c@d%e+f=g:h,i.j-k", "/a/b_c@d%e+f=g:h,i.j-k"},
               {"/my apps/keeper", "'/my apps/keeper'"},
               {"/it's/k", "'/it'\\''s/k'"},
               {"/a$b;c", "'/a$b;c'"},
               {"", "''"}};
  for (const auto& c : cases) EXPECT_EQ(shellQuoted(c.path), c.word) << c.path;
}

// The copied command, run by the real shell with a stub agent first on PATH,
// hands the agent the keeper's path intact.
TEST(Agents, TheCopiedCommandHandsTheAgentThePathIntact) {
  base::testing::TempDir dir("app-agents");
  // The folder name holds a blank, a variable, a semicolon and a single quote, each of which would
  // change the command if it went unquoted.
  const fs::path folder = dir.path() / "Norvo $HOME; it's";
  fs::create_directories(folder);
  const fs::path keeper = folder / "tovrel-keeper";
  std::ofstream(keeper) << "#!/bin/sh\n";
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  // The stub prints each argument on a line of its own, so word boundaries can be read back from
  // the output. The temporary stream closes at the end of the statement, so the script is complete
  // before it is run.
  std::ofstream(bin / "claude") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
  // Adds the execute permission that the shell needs to run the stub.
  fs::permissions(bin / "claude", fs::perms::owner_all);

  std::unique_ptr<QWidget> pane(makeAgentsPane(keeper.string()));
  auto copies = pane->findChildren<app_kit::CopyButton*>("agents.copy.Claude Code");
  ASSERT_EQ(copies.size(), 2);  // the host's block, then this computer's
  copies[1]->click();
  const std::string command = QGuiApplication::clipboard()->text().toStdString();
  // rfind() with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(command.rfind("claude mcp add --scope user tovrel -- '", 0), 0u) << command;

  const fs::path out = dir.path() / "args.txt";
  // Two shells read this line. The outer one, started by system(), sets PATH and the redirection;
  // shellQuoted() makes the copied command a single word for it, so the inner sh parses the
  // command just as if it had been pasted.
  const std::string run = "PATH='" + bin.string() + "':\"$PATH\" sh -c " + shellQuoted(command) + " > '" + out.string() + "'";
  ASSERT_EQ(std::system(run.c_str()), 0) << run;
  std::ifstream in(out);
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  // The keeper's path must arrive as one argument, with $HOME unexpanded and its quote intact.
  EXPECT_EQ(args, (std::vector<std::string>{"mcp", "add", "--scope", "user", "tovrel", "--", keeper.string(), "mcp"}));

  copies[0]->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "claude mcp add --scope user tovrel -- ~/.local/share/tovrel/current/tovrel-keeper mcp");
  pane->findChildren<app_kit::CopyButton*>("agents.copy.Any other")[0]->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "~/.local/share/tovrel/current/tovrel-keeper page --help");
  EXPECT_EQ(pane->findChildren<QLabel*>("agents.command.Codex")[1]->text().toStdString(),
            "codex mcp add tovrel -- " + shellQuoted(keeper.string()) + " mcp");
}

TEST(Agents, TheTextKeepsClearOfTheCardsEdges) {
  std::unique_ptr<QWidget> pane(makeAgentsPane("/usr/libexec/norvo/tovrel-keeper"));
  pane->resize(560, 600);
  pane->show();
  // Positions are measured below, so the window must have been laid out first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  auto* card = pane->findChild<app_kit::FormCard*>();
  auto* intro = pane->findChild<QLabel*>("agents.intro");
  // value(1) picks the second block's label and gives null when there is none, which the ASSERT
  // then reports; operator[] would read out of range.
  auto* last = pane->findChildren<QLabel*>("agents.command.Any other").value(1);
  ASSERT_TRUE(card && intro && last);
  // contentsRect() leaves out the label's margins, so this measures the room above the text itself
  // and not above the widget.
  EXPECT_GE(intro->mapTo(card, intro->contentsRect().topLeft()).y(), 8);
  // Maps the label's bottom edge into the card and measures what remains beneath it.
  EXPECT_GE(card->height() - last->mapTo(card, QPoint(0, last->height())).y(), 8);
}

TEST(ThisDevice, TheNameFieldStoresACleanNameAndTheFooterFollows) {
  base::testing::TempDir dir("app-device");
  // With no custom name set, the name from this file serves as both the placeholder and the
  // footer's name.
  const std::string info = dir.write("machine-info", "PRETTY_HOSTNAME=\"Work Box\"\n");
  auto defaults = std::make_shared<platform::MemoryDefaults>();
  session::DeviceName name(defaults, info);
  DeviceNamePane pane(name);
  pane.show();
  EXPECT_EQ(pane.field()->placeholderText(), "Work Box");
  const QString quoteOpen = QString::fromUtf8("(“on "), quoteClose = QString::fromUtf8("”)");
  EXPECT_EQ(pane.footer()->text(), "What your other devices call this one when it holds a shell " + quoteOpen +
                                       "Work Box" + quoteClose +
                                       ", and the name on its key in hosts' authorized_keys. Empty: Work Box.");

  QTest::keyClicks(pane.field(), "  ");
  EXPECT_FALSE(defaults->getString("app.deviceName")) << "a blank name leaves no key";
  // The keys follow the two blanks already in the field: the field holds "  den" while the stored
  // name is trimmed to "den".
  QTest::keyClicks(pane.field(), "den");
  EXPECT_EQ(defaults->getString("app.deviceName"), "den");
  EXPECT_EQ(pane.field()->text(), "  den") << "the user's typing stays as typed";
  EXPECT_TRUE(pane.footer()->text().contains(quoteOpen + "den" + quoteClose));

  // The literal is split because a hex escape takes in every hex digit after it: "\x01b" would be
  // one character, not a control character and a b. The string mixes control characters with
  // Unicode line breaks; each becomes a blank, and the one at the end is dropped.
  const std::string hostile = "a\x01" "b\x7f" "c\xc2\x85" "d\xe2\x80\xa8" "e\xe2\x80\xa9" "f\n";
  name.setCustomName(hostile);
  EXPECT_EQ(defaults->getString("app.deviceName"), "a b c d e f");
  EXPECT_EQ(pane.field()->text(), QString::fromStdString(hostile)) << "a change made elsewhere shows as assigned";
  EXPECT_TRUE(pane.footer()->text().contains(quoteOpen + "a b c d e f" + quoteClose)) << "the name is the clean one";
}

}  // namespace
}  // namespace norvo::app_settings
