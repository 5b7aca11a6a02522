// Tests only: a terminal model fed the frames that the core's own emulator
// and frame builder make from program output, as the app receives them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "engine/term/terminal.h"
#include "engine/termhost/frame.h"
#include "terminalkit/terminal_model.h"

namespace norvo::terminalkit::testing {

class EmulatedTerminal {
 public:
  EmulatedTerminal(std::uint64_t id, int columns, int rows, std::shared_ptr<platform::MainQueue> queue = nullptr,
                   std::int64_t historyLimit = 0)
      : model(std::make_shared<TerminalModel>(TerminalID{id}, std::move(queue))),
        emu_({.columns = columns, .rows = rows, .historyLimit = historyLimit}) {
    flush();
  }

  // Feeds program output and applies every frame it gives.
  void write(std::string_view bytes) {
    emu_.write(bytes);
    flush();
  }
  // Frames of at most `chunk` bytes each, one applied after every write.
  void writeInChunks(std::string_view bytes, std::size_t chunk) {
    for (std::size_t i = 0; i < bytes.size(); i += chunk) write(bytes.substr(i, chunk));
  }

  std::shared_ptr<TerminalModel> model;

 private:
  void flush() {
    for (;;) {
      termhost::BuiltFrame built = termhost::buildFrame(emu_, sync_);
      if (built.frame) {
        built.frame->stamp(0, ++sync_.seq);
        const auto applied = model->apply(built.frame->decode());
        EXPECT_TRUE(applied) << applied.error().text();
        sync_.acked = sync_.seq;
      }
      if (!built.more) return;
    }
  }

  term::Terminal emu_;
  termhost::Sync sync_;
};

}  // namespace norvo::terminalkit::testing
