// Tests only: a window over a real session whose door to the core records
// every AppToCore, with a host book of an SSH host, and window services
// that count layout saves.
#pragma once

#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>

#include <map>
#include <memory>
#include <string>

#include "corebridge/equality.h"
#include "desks/window_model.h"
#include "platform/defaults.h"
#include "session/testing/recording_link.h"
#include "desks/testing/pane_ids.h"

namespace norvo::desks::testing {

using session::TerminalHandle;

// The window set's side as a window sees it.
struct RecordingServices : WindowServices {
  std::shared_ptr<session::TerminalSession> terminalSession;
  ConnectModel connectModel;
  WebPages registry;
  int saves = 0;
  // The open windows a drag may come from, by id.
  std::map<std::string, WindowModel*, std::less<>> windows;

  session::TerminalSession* session() override { return terminalSession.get(); }
  ConnectModel& connect() override { return connectModel; }
  WebPages& pages() override { return registry; }
  AttentionTracker* attention() override { return nullptr; }
  void scheduleSave() override { ++saves; }
  WindowModel* model(std::string_view id) override {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second;
  }
  // Each question's programs; the close goes on only with `endAnswer`.
  std::vector<std::vector<std::string>> asked;
  bool endAnswer = true;
  void askBeforeEnding(WindowModel&, std::vector<std::string> programs, std::function<void()> proceed) override {
    asked.push_back(std::move(programs));
    if (endAnswer) proceed();
  }
};

inline constexpr std::string_view kThisDevice = "DEV-1";
inline constexpr std::string_view kOtherDevice = "DEV-2";
inline constexpr std::string_view kKeeper = "0123456789abcdef";

inline cv1::Destination to(std::string user, std::string host) {
  cv1::Destination d;
  d.set_user(std::move(user));
  d.set_host(std::move(host));
  return d;
}

// `text` with each key of `values` replaced by its value.
inline std::string filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

inline cv1::AppToCore parsed(const std::string& text) {
  cv1::AppToCore m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

class ShellsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string(kThisDevice)}});
    options.makeLink = [this](session::CoreLink::Handler handler) {
      handler_ = handler;
      return std::make_unique<session::testing::RecordingLink>(handler, sent_, running_);
    };
    app_.terminalSession = session::TerminalSession::make(std::move(options));
    session().consoleOf = [](const std::string& origin) {
      return std::optional(session::Console{hosts::HostConnection::kTelnet, {"console-of", origin}});
    };
    session().setTriggers({{"t1", "build", "done", true, false}});

    box_.id = hosts::Uuid::random();
    box_.label = "Box";
    box_.address = "box.example";
    box_.user = "me";
    hosts::HostBook book;
    book.hosts.push_back(box_);
    app_.connectModel.replaceBook(book);
    sent_->clear();
  }

  session::TerminalSession& session() { return *app_.terminalSession; }

  // What was sent since the last call.
  std::vector<cv1::AppToCore> taken() {
    auto out = sent_->messages();
    sent_->clear();
    return out;
  }
  // The one message sent since the last call.
  cv1::AppToCore one() {
    auto all = taken();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? cv1::AppToCore{} : all.back();
  }
  void expectSame(const cv1::AppToCore& got, const cv1::AppToCore& want) {
    // Messages are not printed: the project gives them no text form.
    EXPECT_TRUE(corebridge::equal(got, want)) << "the request differs from the one expected";
  }

  // A running shell filed with the session, as an open would file it.
  std::shared_ptr<TerminalHandle> filedShell(std::optional<cv1::Destination> where = std::nullopt) {
    auto h = session().makeHandle(session().takeTerminalID(), std::move(where));
    h->setState(TerminalHandle::Running{});
    session().terminals()[h->id()] = h;
    return h;
  }
  // A window whose selected desk is `shell` alone.
  std::shared_ptr<WindowTab> deskOf(std::shared_ptr<TerminalHandle> shell, WindowModel* window = nullptr) {
    auto desk = std::make_shared<WindowTab>(std::move(shell));
    (window ? window : window_.get())->addDesk(desk, true);
    return desk;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::testing::Sent> sent_ = std::make_shared<session::testing::Sent>();
  std::shared_ptr<bool> running_ = std::make_shared<bool>(true);
  session::CoreLink::Handler handler_;
  RecordingServices app_;
  std::shared_ptr<WindowModel> window_ = WindowModel::make("window", app_);
  hosts::SavedHost box_;
};

}  // namespace norvo::desks::testing
