// The sheet that copies hosts named in an SSH configuration file into the
// book: it opens on the entries the app read from ~/.ssh/config at start,
// reads any other file the user picks through the core, and adds the ticked
// entries that the book does not hold yet, optionally into one group.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "app/kit/form_kit.h"
#include "hosts/host.h"
#include "hosts/uuid.h"
#include "norvo/core/v1/core.pb.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace norvo::connect {
class ConnectModel;
}
namespace norvo::session {
class TerminalSession;
}

namespace norvo::app_hosts {

class ImportHostsSheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  struct Candidate {
    std::string id;  // the entry's alias
    hosts::SavedHost host;
    bool inBook = false;
  };

  ImportHostsSheet(connect::ConnectModel& model, std::shared_ptr<session::TerminalSession> session,
                   std::function<void()> done, QWidget* parent);
  ~ImportHostsSheet() override;

  // Asks for a file to read; an empty answer leaves everything as it is.
  // The system's file dialog unless replaced (tests and screenshots hand
  // the sheet a path instead).
  std::function<QString(QWidget* parent)> choosePath;

  // Reads `path` through the core and shows its entries when the answer
  // comes.
  void readFile(const QString& path);
  // Ticks or unticks one candidate, as its row does.
  void toggle(const std::string& id);

  const std::string& source() const { return source_; }
  const std::vector<Candidate>& candidates() const { return candidates_; }
  const std::set<std::string>& chosen() const { return chosen_; }
  bool reading() const { return pendingReads_ > 0; }
  const std::string& error() const { return error_; }
  // The rows of the hosts list, in the candidates' order.
  const std::vector<QPushButton*>& rows() const { return rows_; }
  QComboBox* groupPicker() const { return groupPicker_; }
  QLabel* statusLine() const { return status_; }
  QLabel* sourceLabel() const { return sourceLabel_; }
  QPushButton* chooseButton() const { return choose_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void pick();
  void fill(const std::vector<::norvo::core::v1::ConfigHost>& entries);
  void importChosen();
  void refresh();
  void rebuildList();
  std::size_t newChosen() const;

  connect::ConnectModel& model_;
  std::shared_ptr<session::TerminalSession> session_;
  std::function<void()> done_;
  std::string source_;
  std::vector<Candidate> candidates_;
  std::set<std::string> chosen_;
  std::optional<hosts::Uuid> group_;
  int pendingReads_ = 0;
  std::string error_;
  bool picking_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QLabel* sourceLabel_ = nullptr;
  QPushButton* choose_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  app_kit::FormSection* hostsSection_ = nullptr;
  QWidget* rowsBox_ = nullptr;
  QVBoxLayout* rowsColumn_ = nullptr;
  std::vector<QPushButton*> rows_;
  app_kit::FormSection* groupSection_ = nullptr;
  QComboBox* groupPicker_ = nullptr;
};

}  // namespace norvo::app_hosts
