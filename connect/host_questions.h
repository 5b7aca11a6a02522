// The one queue of the core's questions: one dialog on screen at a time
// across every window, each on the window that holds the asking terminal (a
// free centred panel when none does), its answer sent back, and dialogs of
// withdrawn questions closed. The next question opens on a later turn of the
// main queue, never inside the closing of the one before.
//
// The queue shows dialogs through a presenter the app gives it; a dialog
// whose window closes under it is answered with cancel, so the queue never
// waits on a window that is gone.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "connect/trust_dialogs.h"
#include "platform/main_queue.h"
#include "session/terminal_handle.h"

namespace norvo::connect {

// A window as the queue sees it: only compared, never used.
using WindowRef = const void*;

// A dialog on screen. Closing it ends it: a dialog closed before the user
// answered runs its content's cancel, then `onClose`.
class DialogPanel {
 public:
  virtual ~DialogPanel() = default;
  virtual void close() = 0;
  std::function<void()> onClose = [] {};
};

// Shows a dialog as a sheet of `parent`, or as a free centred panel without one.
using Presenter = std::function<std::shared_ptr<DialogPanel>(kit::DialogContent content, WindowRef parent)>;

class HostQuestions : public std::enable_shared_from_this<HostQuestions> {
 public:
  static std::shared_ptr<HostQuestions> make(std::shared_ptr<platform::MainQueue> queue, Presenter present,
                                             DialogNames names);

  std::function<WindowRef(const session::TerminalHandle*)> window = [](const session::TerminalHandle*) {
    return WindowRef{};
  };
  std::function<kit::TileLook(const session::TerminalHandle*)> tile;
  AnswerFunction answer = [](std::uint64_t, const AnswerEditor&) {};

  void enqueue(const cv1::Question& question, std::shared_ptr<session::TerminalHandle> handle);
  void showNext();
  void withdraw(std::uint64_t id);
  // The window is closing: the question shown on it is answered with cancel.
  void windowClosing(WindowRef window);

  std::size_t waiting() const { return queue_.size(); }
  std::optional<std::uint64_t> showingID() const {
    return showing_ ? std::optional<std::uint64_t>(showing_->id) : std::nullopt;
  }

 private:
  HostQuestions(std::shared_ptr<platform::MainQueue> queue, Presenter present, DialogNames names);

  struct Waiting {
    cv1::Question question;
    std::shared_ptr<session::TerminalHandle> handle;
  };
  struct Showing {
    std::uint64_t id;
    std::shared_ptr<DialogPanel> panel;
    WindowRef parent;
  };
  std::shared_ptr<platform::MainQueue> mainQueue_;
  Presenter present_;
  DialogNames names_;
  std::deque<Waiting> queue_;
  std::optional<Showing> showing_;
};

}  // namespace norvo::connect
