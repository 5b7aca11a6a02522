/*
 * Turns queued questions into dialogs, one at a time, and passes each answer on through `answer`.
 * Closing a panel clears `showing_` and posts `showNext` to the main queue, which is how the next
 * question gets its turn. Callbacks hold the object weakly, so panels may outlive it.
 */
#include "connect/host_questions.h"

#include <algorithm>

namespace norvo::connect {

std::shared_ptr<HostQuestions> HostQuestions::make(std::shared_ptr<platform::MainQueue> queue, Presenter present,
                                                   DialogNames names) {
  // The constructor is private, so make_shared cannot reach it. A shared owner is needed for
  // weak_from_this in `showNext`.
  return std::shared_ptr<HostQuestions>(new HostQuestions(std::move(queue), std::move(present), std::move(names)));
}

HostQuestions::HostQuestions(std::shared_ptr<platform::MainQueue> queue, Presenter present, DialogNames names)
    : mainQueue_(std::move(queue)), present_(std::move(present)), names_(std::move(names)) {
  // The look used until the app sets its own.
  tile = [](const session::TerminalHandle*) {
    kit::TileLook look;
    look.face = kit::TileFace::ofKind(hosts::HostKind::kOther);
    look.colour = hosts::colour(hosts::HostKind::kOther);
    return look;
  };
}

void HostQuestions::enqueue(const cv1::Question& question, std::shared_ptr<session::TerminalHandle> handle) {
  queue_.push_back({question, std::move(handle)});
  showNext();
}

void HostQuestions::showNext() {
  while (!showing_ && !queue_.empty()) {
    Waiting next = std::move(queue_.front());
    queue_.pop_front();
    std::weak_ptr<HostQuestions> weak = weak_from_this();
    AnswerFunction send = [weak](std::uint64_t id, const AnswerEditor& edit) {
      if (auto self = weak.lock()) self->answer(id, edit);
    };
    auto content = questionDialog(next.question, tile(next.handle.get()), std::move(send), names_);
    if (!content) continue;  // a signing question, or one without a kind: no answer
    const WindowRef parent = window(next.handle.get());
    const std::uint64_t id = next.question.id();
    auto panel = present_(std::move(*content), parent);
    if (!panel) continue;
    panel->onClose = [weak, id] {
      auto self = weak.lock();
      // A late close of an older panel must not clear the question now on screen.
      if (!self || !self->showing_ || self->showing_->id != id) return;
      self->showing_.reset();
      self->mainQueue_->post([weak] {
        if (auto again = weak.lock()) again->showNext();
      });
    };
    showing_ = Showing{id, std::move(panel), parent};
  }
}

void HostQuestions::withdraw(std::uint64_t id) {
  // A question still in the queue had no dialog, so nothing is answered.
  std::erase_if(queue_, [id](const Waiting& w) { return w.question.id() == id; });
  if (showing_ && showing_->id == id) {
    auto panel = showing_->panel;  // closing clears `showing_`
    panel->close();
  }
}

void HostQuestions::windowClosing(WindowRef window) {
  // A free panel has a null parent, so a null window must not match it.
  if (!showing_ || window == nullptr || showing_->parent != window) return;
  auto panel = showing_->panel;
  panel->close();
}

}  // namespace norvo::connect
