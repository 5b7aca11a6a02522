// The in-app question with synthesized clicks and keys: only the user's
// password approves, with Enter or "Approve"; a wrong password is said and
// may be typed again; Escape and closing decline; each answer comes once.
#include "app/owner/owner_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/testing/screenshot.h"

namespace norvo::app_owner {
namespace {

// The scripted password check: only "right" is the user's password.
base::Status scripted(const std::string& password) {
  if (password == "right") return {};
  return base::fail("the password was not accepted");
}

struct Heard {
  std::optional<base::Status> outcome;
  int times = 0;
  platform::OwnerCheck::Answer answer() {
    return [this](base::Status s) {
      outcome = std::move(s);
      ++times;
    };
  }
};

// Asks through `check` and waits for its dialog.
OwnerDialog* asked(InAppOwnerCheck& check, Heard& heard, const std::string& reason = "connect to me@far") {
  check.approve(reason, heard.answer());
  EXPECT_FALSE(heard.outcome) << "never answered inside approve";
  EXPECT_TRUE(QTest::qWaitFor([&] { return check.dialog() != nullptr && check.dialog()->isVisible(); }, 10000));
  return check.dialog();
}

TEST(OwnerDialog, OnlyApproveApprovesAndEverythingElseDeclinesOnce) {
  struct Row {
    std::string name;
    std::function<void(OwnerDialog&)> act;
    bool approved;
  };
  auto typed = [](OwnerDialog& d, const char* password) { QTest::keyClicks(d.passwordField(), password); };
  const std::vector<Row> rows = {
      {"the password and a click on Approve",
       [&](OwnerDialog& d) {
         typed(d, "right");
         QTest::mouseClick(d.approveButton(), Qt::LeftButton);
       },
       true},
      {"a wrong password, then Cancel",
       [&](OwnerDialog& d) {
         typed(d, "wrong");
         QTest::mouseClick(d.approveButton(), Qt::LeftButton);
         ASSERT_TRUE(QTest::qWaitFor([&] { return !d.shownProblem().isEmpty(); }, 10000));
         EXPECT_EQ(d.shownProblem(), "That is not your password.");
         EXPECT_TRUE(d.passwordField()->text().isEmpty());
         QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
       },
       false},
      {"Enter after the password", [&](OwnerDialog& d) {
         typed(d, "right");
         QTest::keyClick(d.passwordField(), Qt::Key_Return);
       },
       true},
      {"Enter after a wrong password, then the right one and Enter",
       [&](OwnerDialog& d) {
         typed(d, "wrong");
         QTest::keyClick(d.passwordField(), Qt::Key_Return);
         ASSERT_TRUE(QTest::qWaitFor([&] { return !d.shownProblem().isEmpty(); }, 10000));
         typed(d, "right");
         QTest::keyClick(d.passwordField(), Qt::Key_Return);
       },
       true},
      {"a click on Cancel", [](OwnerDialog& d) { QTest::mouseClick(d.cancelButton(), Qt::LeftButton); }, false},
      {"Escape", [](OwnerDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
      {"Enter with no password does nothing, then Escape",
       [](OwnerDialog& d) {
         QTest::keyClick(d.passwordField(), Qt::Key_Return);
         QTest::keyClick(&d, Qt::Key_Return);
         QApplication::processEvents();
         EXPECT_TRUE(d.isVisible()) << "Enter on an empty field neither approves nor declines";
         QTest::keyClick(&d, Qt::Key_Escape);
       },
       false},
      {"closing the window", [](OwnerDialog& d) { d.close(); }, false},
      {"the dialog going away", [](OwnerDialog& d) { delete &d; }, false},
  };
  InAppOwnerCheck check(scripted);
  EXPECT_TRUE(check.canAsk());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Heard heard;
    OwnerDialog* dialog = asked(check, heard);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->shownReason(), QStringLiteral("Norvo is trying to connect to me@far."));
    row.act(*dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return check.dialog() == nullptr; }, 10000)) << "the dialog closes and goes";
    ASSERT_TRUE(heard.outcome);
    EXPECT_EQ(heard.outcome->has_value(), row.approved);
    if (!row.approved) {
      EXPECT_FALSE(platform::isCannotAsk(heard.outcome->error()));
    }
    EXPECT_EQ(heard.times, 1);
  }
}

TEST(OwnerDialog, AReasonIsShownAsPlainText) {
  InAppOwnerCheck check(scripted);
  Heard heard;
  OwnerDialog* dialog = asked(check, heard, "connect to <b>me</b>@far");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->shownReason(), QStringLiteral("Norvo is trying to connect to <b>me</b>@far."));
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.outcome.has_value(); }, 10000));
}

// A terminal's question stands over the window holding that terminal,
// window-modal: the user's other windows go on working. Without a window
// for the terminal it comes over the window in front.
TEST(OwnerDialog, AsksOverTheTerminalsOwnWindow) {
  QWidget front;
  QWidget holding;
  front.show();
  holding.show();
  QApplication::setActiveWindow(&front);
  auto windows = std::make_shared<OwnerWindows>();
  windows->windowOf = [&](std::uint64_t terminalID) -> QWidget* { return terminalID == 7 ? &holding : nullptr; };
  InAppOwnerCheck check(scripted, windows);
  struct Row {
    std::uint64_t terminal;
    QWidget* parent;
  };
  for (const Row& row : {Row{7, &holding}, Row{8, &front}, Row{0, &front}}) {
    SCOPED_TRACE(row.terminal);
    QApplication::setActiveWindow(&front);
    Heard heard;
    check.approveFor(row.terminal, "connect to me@far", heard.answer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return check.dialog() != nullptr && check.dialog()->isVisible(); }, 10000));
    OwnerDialog* dialog = check.dialog();
    EXPECT_EQ(dialog->parentWidget(), row.parent);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(dialog->cancelButton()->isDefault() || dialog->approveButton()->isDefault())
        << "Enter belongs to the password field";
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.outcome.has_value(); }, 10000));
    EXPECT_FALSE(heard.outcome->has_value());
  }
}

// Without a password Approve cannot be pressed; a password PAM refuses never
// approves (this test's user has none it could know).
TEST(OwnerDialog, ApproveTakesAPasswordAndPamRefusesAWrongOne) {
  // PAM, asked even where this test's user has a locked password.
  InAppOwnerCheck check(nullptr, nullptr, [] { return true; });
  Heard heard;
  OwnerDialog* dialog = asked(check, heard);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->approveButton()->isEnabled());
  QTest::keyClicks(dialog->passwordField(), "not the password of anyone 8c1f");
  ASSERT_TRUE(dialog->approveButton()->isEnabled());
  QTest::mouseClick(dialog->approveButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->shownProblem().isEmpty(); }, 30000));
  EXPECT_FALSE(heard.outcome);
  dialog->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.outcome.has_value(); }, 10000));
  EXPECT_FALSE(*heard.outcome);
}

// "That is not your password." takes a line of its own: the window grows
// and the reason keeps every line it wraps to.
TEST(OwnerDialog, AWrongPasswordCutsNothingOfTheReason) {
  InAppOwnerCheck check(scripted);
  Heard heard;
  OwnerDialog* dialog = asked(check, heard,
                              "let build-server-04.lab.example.org forward an agent request to sign data with this "
                              "device's key");
  ASSERT_NE(dialog, nullptr);
  auto* reason = dialog->findChild<QLabel*>("owner.reason");
  ASSERT_NE(reason, nullptr);
  QTest::keyClicks(dialog->passwordField(), "wrong");
  QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->shownProblem().isEmpty(); }, 10000));
  QApplication::processEvents();
  EXPECT_GE(reason->height(), reason->heightForWidth(reason->width())) << "the reason is cut";
  auto* problem = dialog->findChild<QLabel*>("owner.problem");
  ASSERT_NE(problem, nullptr);
  EXPECT_GE(problem->height(), problem->heightForWidth(problem->width()));
  app_testing::saveScreenshot(*dialog, "owner-wrong-password");
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.outcome.has_value(); }, 10000));
}

// An account no password can pass: nothing is shown, and the answer says
// the owner cannot be asked, so the device owner goes on without a check.
TEST(OwnerDialog, AnAccountWithALockedPasswordCannotBeAsked) {
  InAppOwnerCheck check(nullptr, nullptr, [] { return false; });
  EXPECT_FALSE(check.canAsk());
  Heard heard;
  check.approve("connect to me@far", heard.answer());
  ASSERT_TRUE(heard.outcome);
  ASSERT_FALSE(*heard.outcome);
  EXPECT_TRUE(platform::isCannotAsk(heard.outcome->error()));
  QApplication::processEvents();
  EXPECT_EQ(check.dialog(), nullptr);
}

TEST(OwnerScreenshot, Dialog) {
  InAppOwnerCheck check(scripted);
  Heard heard;
  OwnerDialog* dialog = asked(check, heard, "let build.example.org sign data with this device's key");
  ASSERT_NE(dialog, nullptr);
  QTest::keyClicks(dialog->passwordField(), "right");
  QApplication::processEvents();
  app_testing::saveScreenshot(*dialog, "owner-confirmation");
  QTest::mouseClick(dialog->approveButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.outcome.has_value(); }, 10000));
  EXPECT_TRUE(*heard.outcome);
}

}  // namespace
}  // namespace norvo::app_owner
