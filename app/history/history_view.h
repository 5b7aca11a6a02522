// The window's History page: the commands that finished in this device's
// shells, newest first under day headings, narrowed by a host chip or to
// failed ones and searched by the window's search text. A row opens Run
// Again (typed into the pane in use) and Copy; "Clear History…" forgets
// everything after asking.
//
// The page keeps only its filter, its selection and whether the question is
// up; the records are the history's, the hosts the book's, the panes the
// window's. It redraws from the history each time something changes, and
// builds day sections only as they scroll into view.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "attention/command_history.h"
#include "attention/history_list.h"
#include "base/observable.h"
#include "connect/connect_model.h"
#include "kit/dialog.h"
#include "session/terminal_handle.h"

class QAbstractButton;
class QDate;
class QLabel;
class QLocale;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace norvo::app_kit {
class DialogSheet;
class NVSearchField;
}  // namespace norvo::app_kit

namespace norvo::app_history {

// The locale's date with the month's short name and no weekday
// ("Dec 16, 2026" in American English).
QString abbreviatedDate(const QDate& date, const QLocale& locale);

// The question before the history is forgotten; `clear` runs on "Clear History".
kit::DialogContent clearHistoryDialog(std::function<void()> clear);

class HistoryView : public QWidget {
  Q_OBJECT

 public:
  struct Sources {
    attention::CommandHistory& history;
    connect::ConnectModel& connect;
    // The window's pane in use, asked each time it is needed.
    std::function<session::TerminalHandle*()> paneInUse;
    std::function<void(const std::string& command, session::TerminalHandle& shell)> runAgain;
    // What "Today" is measured against.
    std::function<attention::HistoryTime()> now = [] { return attention::HistoryClock::now(); };
  };
  // The window's search text: read, written, and told of its changes.
  struct Search {
    std::function<std::string()> get;
    std::function<void(std::string)> set;
    base::Observable* changed = nullptr;
  };

  // Day sections built at first and at each step of scrolling near the end.
  static constexpr int kSectionsPerStep = 8;

  HistoryView(Sources sources, Search search, QWidget* parent = nullptr);
  ~HistoryView() override;

  const attention::HistoryFilter& filter() const { return filter_; }
  void setFilter(attention::HistoryFilter filter);
  const std::optional<hosts::Uuid>& selected() const { return selected_; }
  // A row's click: the selected row lets go, another row takes the selection.
  void toggle(const hosts::Uuid& id);
  void askToClear();
  void clear();
  void runAgain(const attention::CommandRecord& record);
  void copy(const attention::CommandRecord& record);

  app_kit::NVSearchField* searchField() const { return searchField_; }
  QPushButton* clearButton() const { return clearButton_; }
  app_kit::DialogSheet* sheet() const { return sheet_; }
  // The chips in their order: "All hosts", the hosts, "Failed".
  std::vector<QAbstractButton*> chips() const;
  // The empty state while the history has no records, else the list.
  QWidget* shownBody() const;
  QScrollArea* listScroll() const { return scroll_; }
  // "No command matches." while it shows; else null.
  QLabel* noMatch() const { return noMatch_; }
  // The day headings of the sections built so far.
  QStringList dayHeadings() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void renderChips();
  void buildMoreSections();
  QWidget* emptyState();
  QWidget* section(const attention::HistoryDay& day);
  QWidget* row(const attention::CommandRecord& record, bool selected);
  std::string searchText() const;
  attention::HistoryHostLookup lookup() const;

  Sources sources_;
  Search search_;
  attention::HistoryFilter filter_;
  std::optional<hosts::Uuid> selected_;
  kit::DialogItem clearing_;
  app_kit::DialogSheet* sheet_;
  app_kit::NVSearchField* searchField_;
  QPushButton* clearButton_;
  QWidget* chipRow_;
  QStackedLayout* body_;
  QWidget* empty_;
  QScrollArea* scroll_;
  QVBoxLayout* sections_ = nullptr;
  QLabel* noMatch_ = nullptr;
  // What the list draws from, kept between the steps of one drawing.
  std::vector<attention::HistoryDay> days_;
  std::size_t built_ = 0;
  std::vector<base::Observable::Subscription> watches_;
};

}  // namespace norvo::app_history
