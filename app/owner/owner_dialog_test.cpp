// The in-app confirmation with synthesized clicks and keys: only "Approve"
// approves; Escape, Enter and closing decline; each answer comes once.
#include "app/owner/owner_dialog.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/testing/screenshot.h"

namespace norvo::app_owner {
namespace {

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
  const std::vector<Row> rows = {
      {"a click on Approve", [](OwnerDialog& d) { QTest::mouseClick(d.approveButton(), Qt::LeftButton); }, true},
      {"a click on Cancel", [](OwnerDialog& d) { QTest::mouseClick(d.cancelButton(), Qt::LeftButton); }, false},
      {"Escape", [](OwnerDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
      {"Enter", [](OwnerDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, false},
      {"closing the window", [](OwnerDialog& d) { d.close(); }, false},
      {"the dialog going away", [](OwnerDialog& d) { delete &d; }, false},
  };
  InAppOwnerCheck check;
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
  InAppOwnerCheck check;
  Heard heard;
  OwnerDialog* dialog = asked(check, heard, "connect to <b>me</b>@far");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->shownReason(), QStringLiteral("Norvo is trying to connect to <b>me</b>@far."));
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.outcome.has_value(); }, 10000));
}

TEST(OwnerScreenshot, Dialog) {
  InAppOwnerCheck check;
  Heard heard;
  OwnerDialog* dialog = asked(check, heard, "let build.example.org sign data with this device's key");
  ASSERT_NE(dialog, nullptr);
  QApplication::processEvents();
  app_testing::saveScreenshot(*dialog, "owner-confirmation");
  QTest::mouseClick(dialog->approveButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.outcome.has_value(); }, 10000));
  EXPECT_TRUE(*heard.outcome);
}

}  // namespace
}  // namespace norvo::app_owner
