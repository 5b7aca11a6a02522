// The window's Snippets page: every snippet of the book in sections by
// group, searched, reordered and moved between groups by dragging, and
// opened in the editor sheet. It holds no snippets: it reads the model and
// writes only through its move; the editor stores the rest.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/snippets/snippet_editor_sheet.h"
#include "base/observable.h"
#include "connect/connect_model.h"
#include "kit/dialog.h"
#include "snippets/snippets_model.h"

class QLabel;
class QScrollArea;
class QStackedLayout;

namespace norvo::app_kit {
class DialogSheet;
class NVSearchField;
class PageHeading;
}  // namespace norvo::app_kit

namespace norvo::app_snippets {

class SnippetsView : public QWidget {
  Q_OBJECT

 public:
  struct Sources {
    snippets::SnippetsModel& snippets;
    connect::ConnectModel& connect;
    // Whether the snippets go to the user's other devices now; `syncChanged`
    // tells when that may have changed.
    std::function<bool()> syncing = [] { return false; };
    base::Observable* syncChanged = nullptr;
    // Runs a snippet in the shell in use, as its Return setting says; false
    // when no shell is in use.
    std::function<bool(const snippets::Snippet&)> run = [](const snippets::Snippet&) { return false; };
  };
  // The window's search text: read, written, and told of its changes.
  struct Search {
    std::function<std::string()> get;
    std::function<void(std::string)> set;
    base::Observable* changed = nullptr;
  };
  // The drop zone under a drag: a snippet's row, or the foot of a group's
  // section (the empty name for the ungrouped one).
  struct DropTarget {
    enum class Kind { kRow, kFoot };
    Kind kind;
    snippets::Uuid id;
    std::string group;
    friend bool operator==(const DropTarget&, const DropTarget&) = default;
  };

  SnippetsView(Sources sources, Search search, QWidget* parent = nullptr);
  ~SnippetsView() override;

  void startNew();
  void edit(const snippets::Snippet& snippet);
  void copyText(const snippets::Snippet& snippet);
  // "↵ Run" or "Paste only" of a row: into the shell in use, or says there is none.
  void run(const snippets::Snippet& snippet);
  // Whether the drop was taken.
  bool drop(const std::vector<std::string>& texts, const std::optional<snippets::Uuid>& before,
            const std::string& group);
  bool dropOnFoot(const std::vector<std::string>& texts, const std::string& group);

  const std::optional<DropTarget>& target() const { return target_; }
  void enter(const DropTarget& zone);
  void leave(const DropTarget& zone);
  std::string searchText() const;

  // The editor while one is open.
  SnippetEditorSheet* editor() const { return editor_; }
  kit::DialogItem& dialog() { return dialog_; }

 private:
  void render();
  QWidget* emptyState();
  QWidget* section(const snippets::SnippetSection& section, bool searching);
  QWidget* row(const snippets::Snippet& snippet, const std::string& group, bool searching);
  void openEditor(SnippetEditorItem item);
  void setTarget(std::optional<DropTarget> target);

  Sources sources_;
  Search search_;
  std::optional<DropTarget> target_;
  QStackedLayout* stack_;
  QWidget* empty_;
  QWidget* list_;
  app_kit::PageHeading* count_;
  app_kit::NVSearchField* searchField_;
  QScrollArea* scroll_;
  QPointer<SnippetEditorSheet> editor_;
  QLabel* emptyText_ = nullptr;
  kit::DialogItem dialog_;
  app_kit::DialogSheet* sheet_ = nullptr;
  std::vector<base::Observable::Subscription> watches_;
};

}  // namespace norvo::app_snippets
