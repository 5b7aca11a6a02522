// KnownHostsView: the window's page of host keys. Top to bottom: the heading
// with the search field, one warning card per host whose changed key was
// refused, the host keys the app trusts (each can be forgotten), and the
// read-only lines of ~/.ssh/known_hosts as the core read them when the page
// came on screen.
//
// The page changes nothing itself: it asks the session to read ~/.ssh each
// time it comes on screen and to forget keys; everything else it shows comes
// from the observed connect model, key records and sync. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/observable.h"
#include "connect/app_sync.h"
#include "connect/connect_model.h"
#include "connect/key_records.h"
#include "connect/known_hosts_list.h"
#include "connect/trust_dialogs.h"
#include "kit/dialog.h"
#include "session/terminal_session.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace norvo::app_kit {
class DialogSheet;
class NVSearchField;
}

namespace norvo::app_windows {

namespace cv1 = ::norvo::core::v1;

// The rounded tile of a trusted key: a tick, or "!" when its key changed.
class KnownHostTile : public QWidget {
  Q_OBJECT

 public:
  KnownHostTile(bool changed, double size, double radius, double glyphSize, QWidget* parent = nullptr);
  bool changed() const { return changed_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool changed_;
  double size_, radius_, glyphSize_;
};

class KnownHostsView : public QWidget {
  Q_OBJECT

 public:
  // The window's search text.
  struct Search {
    std::function<std::string()> get;
    std::function<void(std::string)> set;
    base::Observable* changed = nullptr;
  };
  struct Sources {
    std::shared_ptr<session::TerminalSession> session;
    connect::ConnectModel* connect = nullptr;
    connect::AppSync* sync = nullptr;  // none in a build without sync
    connect::KeyRecords* records = nullptr;
    connect::DialogNames names;
  };

  KnownHostsView(Sources sources, Search search, QWidget* parent = nullptr);
  ~KnownHostsView() override;

  // What the page shows now, for tests and the accessibility tree.
  QLabel* subtitle() const { return subtitle_; }
  app_kit::NVSearchField* searchField() const { return searchField_; }
  const std::vector<QWidget*>& refusedCards() const { return refusedCards_; }
  const std::vector<connect::TrustedKeyRow>& trustedRows() const { return rows_; }
  const std::vector<QWidget*>& trustedRowViews() const { return rowViews_; }
  QLabel* trustedNote() const { return trustedNote_; }
  QLabel* trustedEmpty() const { return trustedEmpty_; }
  const std::vector<connect::KnownHostGroup>& groups() const { return groups_; }
  const std::vector<QWidget*>& groupViews() const { return groupViews_; }
  QWidget* progress() const { return progress_; }
  QLabel* fileEmpty() const { return fileEmpty_; }
  kit::DialogItem& dialog() { return dialog_; }
  app_kit::DialogSheet* sheet() const { return sheet_; }
  bool synced() const;

  // "Review…" of a refused card and "Forget Key" of a trusted row.
  void review(const connect::RefusedKey& refused);
  void askToForget(const connect::TrustedKey& key);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void renderRefused();
  void renderTrusted();
  void renderFile();
  QWidget* refusedCard(const connect::RefusedKey& refused);
  QWidget* trustedRow(const connect::TrustedKeyRow& row);
  QWidget* groupRow(const connect::KnownHostGroup& group);

  Sources sources_;
  Search search_;
  std::optional<cv1::SSHFolder> folder_;
  kit::DialogItem dialog_;
  app_kit::DialogSheet* sheet_ = nullptr;
  QLabel* subtitle_ = nullptr;
  app_kit::NVSearchField* searchField_ = nullptr;
  QVBoxLayout* refusedBox_ = nullptr;
  QVBoxLayout* trustedBox_ = nullptr;
  QVBoxLayout* fileBox_ = nullptr;
  QLabel* trustedNote_ = nullptr;
  QLabel* trustedEmpty_ = nullptr;
  QWidget* progress_ = nullptr;
  QLabel* fileEmpty_ = nullptr;
  std::vector<QWidget*> refusedCards_;
  std::vector<connect::TrustedKeyRow> rows_;
  std::vector<QWidget*> rowViews_;
  std::vector<connect::KnownHostGroup> groups_;
  std::vector<QWidget*> groupViews_;
  std::vector<base::Observable::Subscription> watches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norvo::app_windows
