// The questions a page asks the user: its script's alert, confirm and prompt,
// the file picker of its file inputs, and the question before a download on
// a page an agent used. Each is a sheet on the view's window while the view
// is shown in one, else an application-modal dialog; none blocks the main
// thread, and each answers exactly once, when the user has answered (a
// dialog closed another way gives the last button, no text or no files).
#pragma once

#include <QPointer>
#include <QWidget>

#include "desks/web_page.h"

namespace norvo::app_pages {

// The hooks of a page whose view is `view`.
desks::WebPage::AskInAlert askInAlertOver(QPointer<QWidget> view);
desks::WebPage::AskForText askForTextOver(QPointer<QWidget> view);
desks::WebPage::PickFiles pickFilesOver(QPointer<QWidget> view);

// Waits, running the event loop, until `ask` has called its answer, and
// gives that answer; the engine asks its page's questions as calls that
// must return the answer.
template <class T>
T awaitAnswer(const std::function<void(std::function<void(T)>)>& ask);

}  // namespace norvo::app_pages

#include <QEventLoop>
#include <memory>

template <class T>
T norvo::app_pages::awaitAnswer(const std::function<void(std::function<void(T)>)>& ask) {
  struct Waiting {
    std::optional<T> answer;
    QEventLoop* loop = nullptr;
  };
  auto waiting = std::make_shared<Waiting>();
  ask([waiting](T answer) {
    if (waiting->answer) return;
    waiting->answer = std::move(answer);
    if (waiting->loop != nullptr) waiting->loop->quit();
  });
  if (!waiting->answer) {
    QEventLoop loop;
    waiting->loop = &loop;
    loop.exec();
    waiting->loop = nullptr;
  }
  return std::move(*waiting->answer);
}
