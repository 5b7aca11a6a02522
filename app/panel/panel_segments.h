// The side panel's three segments. Each follows the terminal it is given
// and redraws only when what it shows changed; their view state (search,
// open card, open command) lives until the panel shows another segment.
#pragma once

#include <QScrollArea>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/panel/terminal_side_panel.h"
#include "desks/side_panel.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace norvo::app_kit {
class NVSearchField;
}

namespace norvo::app_panel {

class SnippetsSegmentView : public QWidget {
  Q_OBJECT

 public:
  SnippetsSegmentView(PanelSources& sources, std::function<void(const std::optional<snippets::Snippet>&)> edit,
                      QWidget* parent);
  ~SnippetsSegmentView() override;

  void setHandle(session::TerminalHandle* handle);
  void reset();
  void refresh();
  const std::optional<hosts::Uuid>& expanded() const { return expanded_; }
  bool showsEmptyState() const;
  app_kit::NVSearchField* searchField() const { return search_; }

 private:
  QWidget* card(const snippets::Snippet& snippet);
  void run(const snippets::Snippet& snippet, bool enter);

  PanelSources& sources_;
  std::function<void(const std::optional<snippets::Snippet>&)> edit_;
  session::TerminalHandle* handle_ = nullptr;
  std::optional<hosts::Uuid> expanded_;
  QStackedWidget* stack_;
  QWidget* listPage_;
  QLabel* emptyTitle_;
  app_kit::NVSearchField* search_;
  QScrollArea* scroll_;
  std::vector<base::Observable::Subscription> watches_;
};

// The commands of the terminal, newest first, with the program in the
// foreground above them. Rows exist only for the part of the list in view,
// so a month of commands draws as fast as a screenful.
class HistorySegmentView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLineHeight = 30;
  static constexpr int kActionsHeight = 36;

  HistorySegmentView(PanelSources& sources, QWidget* parent);
  ~HistorySegmentView() override;

  void setHandle(session::TerminalHandle* handle);
  void reset();
  // Reads the records and the program line again and lays out the rows.
  void refresh();
  const std::optional<hosts::Uuid>& selected() const { return selected_; }
  QLabel* hint() const { return hint_; }
  QScrollArea* list() const { return scroll_; }
  // How many record rows exist now.
  int rowsBuilt() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutRows();
  QWidget* entry(const attention::CommandRecord& record, QWidget* parent);
  void select(const hosts::Uuid& id);

  PanelSources& sources_;
  session::TerminalHandle* handle_ = nullptr;
  std::optional<hosts::Uuid> selected_;
  std::vector<const attention::CommandRecord*> records_;
  std::optional<std::string> program_;
  desks::HistorySegment::ProgramState programState_ = desks::HistorySegment::ProgramState::kRunning;
  QLabel* hint_;
  QScrollArea* scroll_;
  QWidget* canvas_;
  QWidget* programLine_ = nullptr;
  std::vector<QWidget*> rows_;
  int firstBuilt_ = -1, lastBuilt_ = -1;
  base::Observable::Subscription historyWatch_;
  base::Observable::Subscription handleWatch_;
};

class InfoSegmentView : public QScrollArea {
  Q_OBJECT

 public:
  InfoSegmentView(PanelSources& sources, QWidget* parent);
  void setHandle(session::TerminalHandle* handle);
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  PanelSources& sources_;
  session::TerminalHandle* handle_ = nullptr;
  std::vector<desks::InfoRow> rows_;
  std::string ports_;  // the port list as last drawn
  desks::InfoSegment::PortButton button_ = desks::InfoSegment::PortButton::kNone;
  bool drawn_ = false;
  base::Observable::Subscription handleWatch_;
  base::Observable::Subscription deviceWatch_;
};

}  // namespace norvo::app_panel
