// Tests only: a window set over a session whose core the test plays, on a
// main queue the test runs by hand, with its layout file in a folder of the
// test's own and the boot identifier, activity and restart answer set by the
// test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/windows/window_context.h"
#include "app/windows/window_controller.h"
#include "app/windows/window_set.h"
#include "base/testing/temp_dir.h"
#include "session/testing/session_fixture.h"
#include "terminalkit/testing/resource_folder.h"

namespace norvo::app_windows::testing {

class WindowsTest : public session::testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    session_->deviceID();
    context_ = std::make_unique<MacContext>(session_, nullptr);
    MacWindows::Options options;
    options.layoutPath = (folder_.path() / "layout.json").string();
    options.queue = queue_;
    options.bootID = [this] { return boot_; };
    options.appActive = [this] { return active_; };
    options.askReopen = [this](const QString& text) {
      asked_.push_back(text);
      return answer_;
    };
    windows_ = std::make_unique<MacWindows>(*context_, std::move(options));
  }
  void TearDown() override {
    windows_.reset();
    context_.reset();
    SessionTest::TearDown();
  }

  // A shell held by `keeper`, filed with the session.
  std::shared_ptr<session::TerminalHandle> shell(const std::string& keeper) {
    auto handle = open(session_->takeTerminalID());
    handle->setKeeperID(keeper);
    handle->setKeeperStartedByID(session_->deviceID());
    return handle;
  }
  // A desk of one shell per keeper, split left and right.
  std::shared_ptr<desks::WindowTab> desk(const std::vector<std::string>& keepers) {
    auto first = shell(keepers.front());
    auto d = std::make_shared<desks::WindowTab>(first);
    for (std::size_t i = 1; i < keepers.size(); ++i) {
      auto more = shell(keepers[i]);
      auto handles = d->handles();
      handles[more->id()] = more;
      d->setHandles(handles);
      d->tab().insert(desks::PaneID::terminal(more->id()),
                      desks::TabModel::Placement::split(d->tab().focus(), desks::PaneEdge::kRight));
    }
    return d;
  }
  static tv1::KeptTerminal kept(const std::string& keeper, bool exited = false) {
    tv1::KeptTerminal k;
    k.set_keeper_id(keeper);
    k.set_exited(exited);
    return k;
  }
  // The keepers the session asked the core to adopt, in order.
  std::vector<std::string> adopted() const {
    std::vector<std::string> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kOpenLocal)) out.push_back(m.open_local().adopt());
    return out;
  }

  base::testing::TempDir folder_{"nv-windows"};
  std::string boot_ = "boot-1";
  bool active_ = true;
  MacWindows::ReopenAnswer answer_ = MacWindows::ReopenAnswer::kNotNow;
  std::vector<QString> asked_;
  std::unique_ptr<MacContext> context_;
  std::unique_ptr<MacWindows> windows_;
};

}  // namespace norvo::app_windows::testing
