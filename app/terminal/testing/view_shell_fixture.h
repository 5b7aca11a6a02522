// Tests only: the terminal view widget shown at 80 × 24 cells over a real
// bash through the core, its keys and sizes sent back to the core.
#pragma once

#include <QTest>
#include <cmath>
#include <memory>

#include "app/terminal/terminal_view.h"
#include "app/terminal/testing/shell_fixture.h"

namespace norvo::app_terminal::testing {

class ViewShellFixture : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    view = std::make_unique<TerminalView>(13);
    const terminalkit::TerminalSize size =
        terminalkit::TerminalGrid::contentSize(80, 24, view->core().font().metrics);
    view->resize(static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height)));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->activateWindow();
    view->setFocus();
    startBash();
    view->attach(
        model, [this](const terminalkit::v1::TerminalInput& input) { sendInput(input); },
        [this](const terminalkit::v1::TerminalResize& resize) { sendResize(resize); });
  }
  void TearDown() override {
    view.reset();
    ShellFixture::TearDown();
  }

  std::unique_ptr<TerminalView> view;
};

}  // namespace norvo::app_terminal::testing
