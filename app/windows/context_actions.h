// The app-wide actions every window reaches through MacContext, worked
// through the window set: connecting with the first-connection question,
// the Running list's shells, consoles, desks arranged elsewhere, sidebar
// pages, the pane in use, and a notice's kept shell. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/windows/window_context.h"
#include "app/windows/window_set.h"
#include "kit/dialog.h"

namespace norvo::app_windows {

// The question asked once per destination key before the first shell there:
// `answer` hears false for "Plain Shells" and true for "Keep Shells
// Running"; a dismissal answers nothing.
kit::DialogContent firstConnectionQuestion(const cv1::Destination& destination,
                                           const ::norvo::connect::ConnectModel& connect,
                                           std::function<void(bool keep)> answer);

// The record of a listing a notice opens: the first with the keeper id that
// has not exited, joined when another device holds it. None when the
// listing failed or no record qualifies.
struct KeptChoice {
  tv1::KeptTerminal kept;
  bool join = false;
};
std::optional<KeptChoice> keptForNotice(const cv1::KeptOnHost& listing, std::string_view keeperID,
                                        std::string_view deviceID);

// Fills the context's actions and the page registry's local-page hook over
// `windows`, which must outlive the context's use of them. `showSettings`
// is the app's own.
void fillContextActions(MacContext& context, MacWindows& windows, std::function<void()> showSettings);

// Shows the session's questions through the context's question queue, each
// on the window that holds the asking terminal (else the window last in
// front), and sends the answers back; `windows` must outlive the session's
// use of them.
void askCoreQuestions(MacContext& context, MacWindows& windows, std::shared_ptr<platform::MainQueue> queue);

}  // namespace norvo::app_windows
