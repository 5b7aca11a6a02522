// The window's side panel: three segment buttons over what the chosen one
// shows of the terminal in front of the window (the focused shell of the
// selected desk): the snippets of its host, the commands that ended in it,
// and what runs in it. It follows the window model and the terminal itself;
// the chosen segment is the window model's, so each window keeps its own.
// It also hosts the snippet editor for snippets made or edited from here.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/snippets/snippet_editor_sheet.h"
#include "attention/command_history.h"
#include "base/observable.h"
#include "connect/connect_model.h"
#include "desks/window_model.h"
#include "session/terminal_session.h"
#include "snippets/snippets_model.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace norvo::app_panel {

class SnippetsSegmentView;
class HistorySegmentView;
class InfoSegmentView;

// What the window hands the panel.
struct PanelSources {
  std::shared_ptr<session::TerminalSession> session;
  snippets::SnippetsModel& snippets;
  connect::ConnectModel& connect;
  attention::CommandHistory& history;
  // Forwards or opens a listening port of the terminal.
  std::function<void(const ::terminal::v1::TerminalPort&, const session::TerminalHandle&)> forwardPort;
  // This computer's home folder.
  std::string home;
};

class TerminalSidePanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 310;

  TerminalSidePanel(PanelSources sources, std::shared_ptr<desks::WindowModel> window, QWidget* parent = nullptr);
  ~TerminalSidePanel() override;

  // The terminal the panel is about; null on a sidebar page, without desks,
  // or on a web pane.
  session::TerminalHandle* handle() const;
  // A snippet to edit, or none for a new one for this terminal's host.
  void edit(const std::optional<snippets::Snippet>& snippet);
  app_snippets::SnippetEditorSheet* editor() const { return editor_; }
  QWidget* emptyState() const;
  SnippetsSegmentView* snippetsSegment() const { return snippets_; }
  HistorySegmentView* historySegment() const { return history_; }
  InfoSegmentView* infoSegment() const { return info_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();
  void showSegment(desks::SidePanelSegment segment);

  PanelSources sources_;
  std::shared_ptr<desks::WindowModel> window_;
  std::weak_ptr<session::TerminalHandle> handle_;
  std::optional<desks::SidePanelSegment> shown_;
  std::array<QPushButton*, 3> buttons_{};
  QStackedWidget* body_;
  QLabel* empty_;
  SnippetsSegmentView* snippets_;
  HistorySegmentView* history_;
  InfoSegmentView* info_;
  QPointer<app_snippets::SnippetEditorSheet> editor_;
  base::Observable::Subscription windowWatch_;
  std::vector<base::Observable::Subscription> deskWatches_;
};

}  // namespace norvo::app_panel
