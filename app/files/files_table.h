// FilesTable: the list layout of a files pane, as the value the pane
// declares for each change of what it shows, and FilesTableCoordinator, which
// pushes each value into the table (FilesTableView) and turns the table's
// events back into changes of the pane.
//
// Two directions meet here. Values flow in through `apply`: rows, column
// set, the model's selection and sort, the pane's active state and its
// keyboard requests, each pushed only where it differs. The user's clicks,
// header clicks and keys flow out through the value's bindings and actions.
// While the coordinator itself changes the table (`applying`), the table's
// own change signals write nothing back. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/files/file_drags.h"
#include "filebrowser/file_commands.h"
#include "filebrowser/files_columns.h"
#include "filebrowser/type_select.h"

class QKeyEvent;
class QMimeData;

namespace norvo::app_files {

// A field of the pane's model that the list reads and writes.
template <class T>
struct FilesBinding {
  std::function<T()> get;
  std::function<void(T)> set;
};

struct FilesTable {
  filebrowser::ShownItems items;  // in the pane's order; never reordered here
  FilesBinding<std::set<std::string>> selection;
  FilesBinding<filebrowser::FileSort> sort;
  FilesBinding<bool> ascending;
  filebrowser::FilesColumns columns = filebrowser::FilesColumns::folder;
  std::string host;    // the pane's host key
  std::string home;    // for home-relative paths in cells
  std::string folder;  // the folder shown: where drops between rows go; empty takes no drops
  filebrowser::FilesCollectionActions actions;
};

class FilesTableCoordinator;
class FilesTableView;

// The table's rows and columns, read from the coordinator. The delegate
// paints every cell; the roles give the texts for tests and tooltips.
class FilesTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit FilesTableModel(FilesTableCoordinator& coordinator);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  friend class FilesTableCoordinator;
  FilesTableCoordinator& coordinator_;
};

class FilesTableCoordinator : public QObject {
  Q_OBJECT

 public:
  using Clock = filebrowser::TypeSelectRun::Clock;
  using ColumnKind = filebrowser::FilesColumns::Column::Kind;

  // Extra room a row leaves of the visible width (the vertical scroller's).
  static constexpr double kScrollerRoom = 16;
  // Between two neighbouring cells' contents, split over both sides.
  static constexpr double kCellSpacing = 14;
  // A cell's content stands this far inside its share of the spacing on each side.
  static constexpr double kCellInset = 2;
  static constexpr double kNameStartWidth = 260;
  static constexpr int kNameLeastWidth = 120;
  static constexpr int kColumnLeastWidth = 50;

  explicit FilesTableCoordinator(QObject* parent = nullptr);
  ~FilesTableCoordinator() override;

  // The table it serves; the table links itself when made.
  void setTable(FilesTableView* table);
  FilesTableView* table() const { return table_; }
  FilesTableModel* model() { return &model_; }

  const filebrowser::ShownItems& items() const { return items_; }
  const std::optional<FilesTable>& shown() const { return shown_; }
  const std::optional<filebrowser::FilesColumns>& shownColumns() const { return shownColumns_; }
  bool applying() const { return applying_; }
  bool active() const { return active_; }
  bool replacingColumns() const { return replacingColumns_; }
  const std::map<std::string, ColumnKind>& kinds() const { return kinds_; }
  // The table column `section`: its column of the set, identifier and sort.
  std::optional<filebrowser::FilesColumns::Column> columnAt(int section) const;
  std::string identifierAt(int section) const;
  std::optional<filebrowser::FileSort> sortKeyAt(int section) const;

  // ---- The update path
  void apply(FilesTable value);
  void buildColumns(filebrowser::FilesColumns columns);
  void fitColumns(double width);

  // ---- What the table's events do
  std::vector<filebrowser::FileItem> selectedItems() const;
  // Selects exactly `rows` and writes them to the model's selection.
  void selectRows(const std::vector<int>& rows);
  // The table's selection changed (by the user, or by the coordinator).
  void selectionChanged();
  // A double click on `row`; `selectedBefore` were the rows selected
  // before the click's first press.
  void doubleClicked(int row, const std::vector<int>& selectedBefore);
  // A header asked for section `section` in `ascending` order.
  void sortRequested(int section, bool ascending);
  // Answers whether the key was used.
  bool handleKey(QKeyEvent* event);

  // ---- Drops: where one lands and how
  struct DropChoice {
    DropContent content;
    std::optional<std::size_t> row;  // a folder row; none: the folder shown
    bool moves = false;
    std::string folder;
  };
  // None refuses the drop. `ontoRow` is the row the pointer is over, when
  // it is onto the row rather than between two rows.
  std::optional<DropChoice> chooseDrop(const QMimeData& data, bool fromThisProcess, std::optional<std::size_t> ontoRow,
                                       bool copyAsked) const;
  // Delivers the drop `choice` was read for; the data is not read again, so
  // what was accepted is what arrives, even when the other program has gone.
  void takeDrop(const DropChoice& choice, bool copyAsked);

  // Tests drive the type-to-select clock.
  void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
  const filebrowser::TypeSelectRun& typeSelect() const { return typeSelect_; }
  // Whether a name is being typed for type-to-select now.
  bool typing() const { return typeSelect_.continuesAt(now_()); }

 signals:
  // The keyboard moved to the table at the pane's request.
  void keyboardTaken();

 private:
  friend class FilesTableModel;
  void applyRows(filebrowser::ShownItems items);
  void applySelection();
  void applySort();
  void selectInTable(const std::vector<int>& rows);
  std::vector<int> tableSelectedRows() const;
  void typeSelectRow(const std::string& text);
  int columnCount() const;

  QPointer<FilesTableView> table_;
  FilesTableModel model_;
  filebrowser::ShownItems items_;
  std::optional<FilesTable> shown_;
  std::optional<filebrowser::FilesColumns> shownColumns_;
  std::vector<filebrowser::FilesColumns::Column> columns_;  // the set's columns, built
  bool applying_ = false;
  bool active_ = true;
  std::int64_t keyboardRequest_ = 0;
  bool replacingColumns_ = false;
  filebrowser::TypeSelectRun typeSelect_;
  // The name order of `items_`, made at the first key after they changed.
  mutable std::optional<filebrowser::TypeSelectIndex> nameOrder_;
  std::map<std::string, ColumnKind> kinds_;
  filebrowser::FilesColumns::Widths widths_;  // measured once, when the first columns are built
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

}  // namespace norvo::app_files
