// The team controls of a host group and the sheets they show.
//
// TeamActions: the group page's team items (share, manage, stop sharing,
// leave, send this device's key); the page tells the connect model the
// team was looked at when they appear. teamPresentation: what an item asks for,
// as a dialog over the page: the share sheet, or the stop or leave
// confirmation; a failed leave leaves "The team could not be left" on the
// page. TeamShareSheet explains what sharing gives and opens the people
// dialog, which stands in for a system sharing interface: it lists the
// people of the share, invites one person at a time with a permission,
// changes a permission, removes a person, and hands each invitation link
// on by clipboard or e-mail. TeamInvitationAlert: "The invitation could not
// be opened" in a window while the sharing holds a failure; InvitationQuestion
// asks before an invitation link adds a team.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/form_kit.h"
#include "base/observable.h"
#include "connect/team_invite.h"

namespace norvo::connect {
class AppSync;
class ConnectModel;
}  // namespace norvo::connect

namespace norvo::app_hosts {

// Hands text on: to the clipboard, or to the desktop's e-mail program
// ("xdg-email"), which the tests replace on PATH.
struct TeamSend {
  static void copy(const std::string& text);
  static void email(const std::string& to, const std::string& subject, const std::string& body);
};

class TeamActions : public QWidget {
  Q_OBJECT

 public:
  struct Sources {
    connect::ConnectModel* connect = nullptr;  // required
    connect::AppSync* sync = nullptr;          // none: no items
    std::function<std::optional<std::string>()> deviceKey;  // this device's authorized_keys line
    std::string appName;
    std::function<void(connect::TeamPresentation)> present;  // sets the page's presentation
  };
  TeamActions(hosts::HostGroup group, Sources sources, QWidget* parent = nullptr);

  const std::vector<QPushButton*>& buttons() const { return buttons_; }
  QPushButton* button(const QString& label) const;

 private:
  void redraw();
  void sendMyKey(QPushButton* button);

  hosts::HostGroup group_;
  Sources sources_;
  std::vector<QPushButton*> buttons_;
  std::vector<connect::TeamActionItem> shown_;
  base::Observable::Subscription bookWatch_;
  base::Observable::Subscription syncWatch_;
};

// The people dialog over a group's share: the stand-in for the system's
// sharing interface.
class TeamPeopleDialog : public QDialog {
  Q_OBJECT

 public:
  TeamPeopleDialog(connect::TeamInvite invite, connect::TeamSharing& sharing, QWidget* parent = nullptr);

  QLineEdit* contactField() const { return contact_; }
  QComboBox* permissionChoice() const { return permission_; }
  QPushButton* inviteButton() const { return invite_; }
  // The sentence over the link, and the link itself, whole and selectable.
  QLabel* linkNote() const { return linkNote_; }
  QPlainTextEdit* linkField() const { return link_; }
  // The link of the last invitation made here; empty before one.
  const std::string& link() const { return lastLink_; }
  QPushButton* copyLinkButton() const { return copyLink_; }
  QPushButton* emailLinkButton() const { return emailLink_; }
  QLabel* failureLabel() const { return failure_; }
  // One row per person, the owner first; each non-owner has its permission
  // choice and a "Remove" button.
  QWidget* peopleRows() const { return people_; }
  const std::optional<connect::PreparedShare>& share() const { return share_; }
  static const QStringList& permissionLabels();

 private:
  void redraw();
  void inviteNow();
  void showFailure(const base::Error& error);
  void settle(base::Result<connect::PreparedShare> share);

  connect::TeamInvite inviteItem_;
  connect::TeamSharing& sharing_;
  std::optional<connect::PreparedShare> share_;
  QWidget* people_;
  QLineEdit* contact_;
  QComboBox* permission_;
  QPushButton* invite_;
  QWidget* linkRow_;
  QLabel* linkNote_;
  QPlainTextEdit* link_;
  QPushButton* copyLink_;
  QPushButton* emailLink_;
  QLabel* failure_;
  std::string lastContact_;
  std::string lastLink_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TeamShareSheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  TeamShareSheet(hosts::HostGroup group, std::optional<hosts::GroupTeam> team, connect::TeamSharing* sharing,
                 std::function<void()> done, QWidget* parent = nullptr);

  // While the existing share is read: the progress indicator; then the button.
  QWidget* progress() const { return progress_; }
  QPushButton* inviteButton() const { return invite_; }
  TeamPeopleDialog* peopleDialog() const { return people_; }
  bool shareRead() const { return shareRead_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void readShare();
  void showButton();

  hosts::HostGroup group_;
  std::optional<hosts::GroupTeam> team_;
  connect::TeamSharing* sharing_;
  std::function<void()> done_;
  std::optional<connect::PreparedShare> share_;
  bool shareRead_ = false;
  bool reading_ = false;
  QWidget* progress_ = nullptr;
  QPushButton* invite_ = nullptr;
  QPointer<TeamPeopleDialog> people_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The dialog a page presentation asks for: the share sheet, or the stop
// or leave confirmation. A failed leave shows its alert over `parent`.
QDialog* teamPresentation(const hosts::HostGroup& group, connect::TeamPresentation presenting,
                          connect::ConnectModel& connect, connect::TeamSharing* sharing, std::function<void()> done,
                          QWidget* parent);

// "The invitation could not be opened" over one window, shown while the
// sharing holds a failure; "OK" clears it, and so every window's alert.
class TeamInvitationAlert : public QObject {
  Q_OBJECT

 public:
  TeamInvitationAlert(connect::TeamSharing& sharing, QWidget* window);
  QMessageBox* shown() const { return box_; }

 private:
  void follow();

  connect::TeamSharing& sharing_;
  QPointer<QWidget> window_;
  QPointer<QMessageBox> box_;
  base::Observable::Subscription watch_;
};

// Asks whether to join the team an invitation offers; "Join" calls its
// `join`, "Cancel" does nothing.
QMessageBox* askToJoin(const connect::InvitationOffer& offer, const std::string& appName, QWidget* parent);

}  // namespace norvo::app_hosts
