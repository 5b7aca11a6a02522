/*
 * Puts team sharing of a host group on screen: a row of action buttons leads to a share sheet,
 * from there to a dialog of people, or to a question before sharing stops or the team is left. The
 * widgets keep no truth of their own. Clicks go to connect::TeamSharing, and what shows is drawn
 * again from the host book or from the PreparedShare that an answer brings back. Answers come
 * through callbacks that may outlive the widget that asked, so the dialog and the sheet test a
 * weak pointer, and the leave question a QPointer, before touching it. Invitations from others
 * take a separate path, through askToJoin and TeamInvitationAlert.
 */
#include "app/hosts/team_views.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/kit/artwork.h"
#include "app/kit/components.h"
#include "app/kit/plain_label.h"
#include "app/panes/tab_marks_view.h"
#include "connect/app_sync.h"
#include "connect/connect_model.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

QString teamText(const std::string& text) { return QString::fromStdString(text); }

QLabel* teamLine(const std::string& text, double size, const kit::AdaptiveColour& colour, QWidget* parent) {
  QLabel* label = app_kit::plainLabel(teamText(text), size, colour, parent);
  label->setWordWrap(true);
  return label;
}

// An invitation link is one long word, which a label cuts at its edge: this
// read-only field wraps it anywhere, is as high as all its lines, and
// selects as text does.
class LinkField final : public QPlainTextEdit {
 public:
  // With both scroll bars off, text beyond the field's height could not be reached by a bar, so
  // the height has to follow the text. The fixed vertical policy makes layouts keep the height
  // that fit() sets.
  explicit LinkField(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFont(app_kit::kitFont(12, QFont::Normal, true));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
  }

 protected:
  // A new width changes how many characters go on a line, so the height is worked out again.
  // Setting the height brings another resize event, which ends at fit()'s check for an unchanged
  // height.
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    fit();
  }

 private:
  // Counts the lines by arithmetic, which holds only for a fixed-pitch font and wrapping at any
  // character. With a viewport 408 wide, a margin of 4 and digits 8 wide, room is 400 and a line
  // takes 50 characters; 120 characters give (120 + 49) / 50 = 3 lines.
  void fit() {
    // A fixed-pitch face: as many characters to a line as fit.
    const QFontMetrics metrics(font());
    const double margin = document()->documentMargin();
    // Before the first layout the viewport may be narrower than the margins. The lower bounds of 1
    // keep the divisions below from dividing by zero, and an empty text still gets the height of
    // one line.
    const int room = std::max(1, viewport()->width() - static_cast<int>(2 * margin));
    const int perLine = std::max(1, room / std::max(1, metrics.horizontalAdvance(QLatin1Char('0'))));
    const int length = static_cast<int>(toPlainText().size());
    const int lines = std::max(1, (length + perLine - 1) / perLine);
    const int high = lines * metrics.lineSpacing() + static_cast<int>(2 * margin) + 2 * frameWidth() + 2;
    if (height() != high) setFixedHeight(high);
  }
};

}  // namespace

void TeamSend::copy(const std::string& text) { QApplication::clipboard()->setText(teamText(text)); }

// The arguments go to the program as a list, with no shell between, so spaces, quotes and line
// breaks in the subject or body need no escaping. An empty recipient is left out altogether, not
// passed as an empty argument.
void TeamSend::email(const std::string& to, const std::string& subject, const std::string& body) {
  QStringList args{"--utf8", "--subject", teamText(subject), "--body", teamText(body)};
  if (!to.empty()) args << teamText(to);
  QProcess::startDetached(QStringLiteral("xdg-email"), args);
}

// ---- TeamActions

TeamActions::TeamActions(hosts::HostGroup group, Sources sources, QWidget* parent)
    : QWidget(parent), group_(std::move(group)), sources_(std::move(sources)) {
  setObjectName("group.teamActions");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // The action items depend on both the book and the sync state, so a change in either redraws the
  // row. Sync may be null and is then not watched; the direct call at the end draws the first row
  // without waiting for a change.
  bookWatch_ = sources_.connect->observe(connect::ConnectField::kBook).subscribe([this] { redraw(); });
  if (sources_.sync) syncWatch_ = sources_.sync->subscribe([this] { redraw(); });
  redraw();
}

QPushButton* TeamActions::button(const QString& label) const {
  for (QPushButton* b : buttons_)
    if (b->text() == label) return b;
  return nullptr;
}

// Many book changes leave the actions of this group as they were; the comparison then keeps the
// present buttons, with their focus and any press under way. An empty row does not return early,
// so the first call still reaches setVisible() and hides it.
void TeamActions::redraw() {
  const bool key = sources_.deviceKey && sources_.deviceKey().has_value();
  auto items = connect::teamActionItems(group_, sources_.connect->book(), sources_.sync, key);
  if (items == shown_ && !buttons_.empty()) return;
  shown_ = std::move(items);
  for (QPushButton* b : buttons_) {
    // The old button may be the one whose click led here, so it is deleted only once control is
    // back in the event loop. Hiding it first takes it off the screen and out of the layout's
    // reckoning at once.
    b->hide();
    b->deleteLater();
  }
  buttons_.clear();
  for (const auto& item : shown_) {
    auto* b = new QPushButton(app_kit::symbolIcon(item.icon), teamText(item.label), this);
    if (!item.identifier.empty()) b->setObjectName(teamText(item.identifier));
    app_kit::NVButtonStyle::apply(
        b, item.destructive ? app_kit::NVButtonStyle::Kind::kDestructive : app_kit::NVButtonStyle::Kind::kSecondary, 32);
    if (item.presents) {
      connect(b, &QPushButton::clicked, this, [this, presents = *item.presents] {
        if (sources_.present) sources_.present(presents);
      });
    } else {
      // An item that presents nothing is taken to be the one that sends the key. A new kind of
      // action without a presentation would end up here too and needs a branch of its own.
      connect(b, &QPushButton::clicked, this, [this, b] { sendMyKey(b); });
    }
    layout()->addWidget(b);
    buttons_.push_back(b);
  }
  setVisible(!shown_.empty());
}

// The key is read again at the click, since it may have changed or gone after the row was drawn;
// without one no menu opens. The popup returns at once, so the actions hold their own copies of
// the text to send.
void TeamActions::sendMyKey(QPushButton* button) {
  const auto key = sources_.deviceKey ? sources_.deviceKey() : std::nullopt;
  if (!key) return;
  const connect::SentKey sent = connect::sentKey(group_.name, sources_.appName, *key);
  auto* menu = new QMenu(this);
  menu->setObjectName("team.sendKeyMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction("Copy", [sent] { TeamSend::copy(sent.key); });
  // The recipient stays empty because the app does not know whom to write to here. The body is the
  // message, a blank line and then the key on its own, ready to be copied out.
  menu->addAction("Send by E-mail\u2026", [sent] { TeamSend::email({}, sent.subject, sent.message + "\n\n" + sent.key); });
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// ---- TeamPeopleDialog

const QStringList& TeamPeopleDialog::permissionLabels() {
  // The order carries meaning: index 0 is view only and index 1 may change the group. redraw() and
  // inviteNow() compare with index 1, so a new or moved label means changing both.
  static const QStringList labels{"can view", "can change"};
  return labels;
}

TeamPeopleDialog::TeamPeopleDialog(connect::TeamInvite invite, connect::TeamSharing& sharing, QWidget* parent)
    : QDialog(parent), inviteItem_(std::move(invite)), sharing_(sharing), share_(inviteItem_.share()) {
  // share_ is initialised from inviteItem_, not from the moved-from parameter, so inviteItem_ must
  // be declared before share_ in the class. An existing share also decides between the titles
  // "Manage People" and "Invite People".
  setObjectName("team.people");
  setWindowTitle(teamText((share_ ? "Manage People: " : "Invite People: ") + inviteItem_.group().name));
  setWindowModality(Qt::WindowModal);
  setMinimumWidth(520);
  const auto& palette = kit::palette();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  column->addWidget(app_kit::plainLabel(teamText("People of " + inviteItem_.group().name), 15, palette.primaryText, this,
                                        QFont::DemiBold));
  people_ = new QWidget(this);
  people_->setObjectName("team.peopleRows");
  auto* rows = new QVBoxLayout(people_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(6);
  column->addWidget(people_);

  // Invitations name one person each: the options offer no link for anyone.
  auto* inviteRow = new QHBoxLayout;
  contact_ = new QLineEdit(this);
  contact_->setObjectName("team.contact");
  contact_->setPlaceholderText("E-mail address");
  permission_ = new QComboBox(this);
  permission_->setObjectName("team.permission");
  permission_->addItems(permissionLabels());
  invite_ = new QPushButton("Invite", this);
  invite_->setObjectName("team.inviteOne");
  app_kit::NVButtonStyle::apply(invite_, app_kit::NVButtonStyle::Kind::kPrimary, 28);
  inviteRow->addWidget(contact_, 1);
  inviteRow->addWidget(permission_);
  inviteRow->addWidget(invite_);
  column->addLayout(inviteRow);
  connect(invite_, &QPushButton::clicked, this, [this] { inviteNow(); });
  connect(contact_, &QLineEdit::returnPressed, this, [this] { inviteNow(); });

  linkRow_ = new QWidget(this);
  auto* linkColumn = new QVBoxLayout(linkRow_);
  linkColumn->setContentsMargins(0, 0, 0, 0);
  linkNote_ = teamLine({}, 12, palette.secondaryText, linkRow_);
  linkNote_->setObjectName("team.linkNote");
  linkColumn->addWidget(linkNote_);
  // A link is one long word: a label would cut it at its edge. The field
  // wraps it anywhere, shows all of it and selects as text does.
  link_ = new LinkField(linkRow_);
  link_->setObjectName("team.link");
  linkColumn->addWidget(link_);
  auto* linkButtons = new QHBoxLayout;
  copyLink_ = new QPushButton("Copy Link", linkRow_);
  copyLink_->setObjectName("team.copyLink");
  emailLink_ = new QPushButton("Send by E-mail\u2026", linkRow_);
  emailLink_->setObjectName("team.emailLink");
  for (QPushButton* b : {copyLink_, emailLink_}) {
    app_kit::NVButtonStyle::apply(b, app_kit::NVButtonStyle::Kind::kSecondary, 28);
    linkButtons->addWidget(b);
  }
  linkButtons->addStretch(1);
  linkColumn->addLayout(linkButtons);
  column->addWidget(linkRow_);
  linkRow_->hide();
  // Both buttons read the last link and contact when clicked, not when connected, so after a
  // second invitation they use the newer link.
  connect(copyLink_, &QPushButton::clicked, this, [this] { TeamSend::copy(lastLink_); });
  connect(emailLink_, &QPushButton::clicked, this, [this] {
    TeamSend::email(lastContact_, "An invitation to " + inviteItem_.group().name,
                    "Join " + inviteItem_.group().name + ": open this link on your computer.\n\n" + lastLink_);
  });

  failure_ = teamLine({}, 12, palette.danger, this);
  failure_->setObjectName("team.failure");
  failure_->hide();
  column->addWidget(failure_);
  column->addStretch(1);
  auto* close = new QPushButton("Done", this);
  close->setObjectName("team.peopleDone");
  app_kit::NVButtonStyle::apply(close, app_kit::NVButtonStyle::Kind::kSecondary, 28);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  column->addWidget(close, 0, Qt::AlignRight);
  redraw();
}

void TeamPeopleDialog::showFailure(const base::Error& error) {
  failure_->setText(teamText(connect::sentenceOf(error)));
  failure_->show();
}

// Common end of a permission change and a removal, both of which disabled the dialog before
// asking. It is enabled again before the result is looked at, so a failure leaves the user able to
// try once more; share_ is replaced only on success.
void TeamPeopleDialog::settle(base::Result<connect::PreparedShare> share) {
  setEnabled(true);
  if (!share) return showFailure(share.error());
  failure_->hide();
  share_ = std::move(*share);
  // The link shown was made for someone no longer on the share: it no
  // longer works, so it is not offered.
  if (!lastContact_.empty() &&
      std::none_of(share_->people.begin(), share_->people.end(),
                   [&](const connect::SharePerson& p) { return !p.owner && p.contact == lastContact_; })) {
    // Contact, link, field and row are cleared together, since the copy and e-mail buttons work
    // from the stored values and not from the field. Example: a link made for B stays while only C
    // is removed, and goes when B is.
    lastContact_.clear();
    lastLink_.clear();
    link_->clear();
    linkRow_->hide();
  }
  redraw();
}



void TeamPeopleDialog::redraw() {
  app_kit::clearRows(people_->layout());
  const auto& palette = kit::palette();
  // The owner is counted among the people, so a share with one entry still has no one invited. An
  // owner and one invited person make 2, and the note is left out.
  if (!share_ || share_->people.size() <= 1) {
    people_->layout()->addWidget(teamLine("No one is invited yet.", 12.5, palette.tertiaryText, people_));
  }
  if (!share_) return;
  for (const connect::SharePerson& person : share_->people) {
    auto* row = new QWidget(people_);
    row->setObjectName(teamText("team.person." + person.displayName()));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(app_kit::plainLabel(teamText(person.displayName()), 13, palette.primaryText, row));
    std::string detail = person.contact;
    if (!person.owner) detail += (detail.empty() ? "" : " \u00B7 ") + person.standing();
    else detail += (detail.empty() ? "" : " \u00B7 ") + std::string("owner");
    names->addWidget(app_kit::plainLabel(teamText(detail), 11.5, palette.secondaryText, row));
    line->addLayout(names, 1);
    if (!person.owner) {
      auto* choice = new QComboBox(row);
      choice->setObjectName("team.personPermission");
      choice->addItems(permissionLabels());
      choice->setCurrentIndex(person.canChange ? 1 : 0);
      // The activated signal comes from the user's choice and not from setCurrentIndex(), so
      // filling the row sends nothing. It also comes when the present entry is picked again, which
      // the first test drops. The person is captured by value because the row is rebuilt from a
      // new share later.
      connect(choice, &QComboBox::activated, this, [this, person](int index) {
        if ((index == 1) == person.canChange || !share_) return;
        // The whole dialog stays disabled until settle(), so a second change cannot start from a
        // share that the first is about to replace.
        setEnabled(false);
        sharing_.setPermission(*share_, person, index == 1,
                               [this, alive = std::weak_ptr<bool>(alive_)](auto share) {
                                 // Closing the dialog may delete it while the request is still
                                 // under way. The weak pointer has to be tried before any member
                                 // is used, which is why settle() is called only from inside this
                                 // test.
                                 if (alive.lock()) settle(std::move(share));
                               });
      });
      auto* remove = new QPushButton("Remove", row);
      remove->setObjectName("team.removePerson");
      app_kit::NVButtonStyle::apply(remove, app_kit::NVButtonStyle::Kind::kDestructive, 26);
      connect(remove, &QPushButton::clicked, this, [this, person] {
        if (!share_) return;
        setEnabled(false);
        sharing_.remove(*share_, person, [this, alive = std::weak_ptr<bool>(alive_)](auto share) {
          if (alive.lock()) settle(std::move(share));
        });
      });
      line->addWidget(choice);
      line->addWidget(remove);
    }
    people_->layout()->addWidget(row);
  }
}

// Runs in up to two steps: prepare a share if there is none yet, then invite the contact into it.
// Contact and permission are read once at the start and carried along by value, as both callbacks
// can run after this function has returned.
void TeamPeopleDialog::inviteNow() {
  const std::string contact = contact_->text().trimmed().toStdString();
  if (contact.empty()) return;
  const bool canChange = permission_->currentIndex() == 1;
  setEnabled(false);
  auto alive = std::weak_ptr<bool>(alive_);
  auto invited = [this, alive, contact](base::Result<connect::TeamSharing::Invited> done) {
    if (!alive.lock()) return;
    // Each way out of the two callbacks enables the dialog again, except when it no longer exists.
    // On a failed invitation the typed address stays in the field for another try; only success
    // clears it.
    setEnabled(true);
    if (!done) return showFailure(done.error());
    failure_->hide();
    // The new share is stored before redraw(), which lists the people from it. Contact and link
    // are set as a pair, because settle() uses the contact to decide whether the link may still be
    // shown.
    share_ = done->share;
    lastContact_ = contact;
    lastLink_ = done->link;
    linkNote_->setText(teamText("Send " + contact + " this link. It works once, for one person:"));
    link_->setPlainText(teamText(done->link));
    linkRow_->show();
    contact_->clear();
    redraw();
  };
  // The share is prepared only now, when the user goes ahead.
  auto withShare = [this, alive, contact, canChange, invited](base::Result<connect::PreparedShare> share) {
    if (!alive.lock()) return;
    if (!share) {
      setEnabled(true);
      return showFailure(share.error());
    }
    // The prepared share is kept before the invitation is sent. Should the invitation fail, the
    // next try finds share_ set and goes straight to inviting without preparing again.
    share_ = *share;
    sharing_.invite(*share_, contact, canChange, invited);
  };
  if (share_) return withShare(*share_);
  inviteItem_.exported(withShare);
}

// ---- TeamShareSheet

TeamShareSheet::TeamShareSheet(hosts::HostGroup group, std::optional<hosts::GroupTeam> team,
                               connect::TeamSharing* sharing, std::function<void()> done, QWidget* parent)
    : NVSheet(teamText((team ? "Sharing " : "Share ") + group.name), "Done", parent),
      group_(std::move(group)),
      team_(std::move(team)),
      sharing_(sharing),
      done_(std::move(done)) {
  setObjectName("team.shareSheet");
  // Confirming and cancelling end the same way, since the sheet has nothing to save: changes are
  // made in the people dialog as they happen.
  connect(this, &NVSheet::confirmed, this, [this] { done_(); });
  connect(this, &NVSheet::cancelled, this, [this] { done_(); });
  // Without a sharing object the sheet stays empty and has no invite button. readShare() tests the
  // same pointer, so showing such a sheet starts no read.
  if (!sharing_) return;
  const auto& palette = kit::palette();
  auto* section = new app_kit::FormSection("What the team gets");
  auto* texts = new QWidget;
  texts->setProperty("formRowGroup", true);
  auto* stack = new QVBoxLayout(texts);
  stack->setContentsMargins(14, 14, 14, 14);
  stack->setSpacing(10);
  stack->addWidget(teamLine("Everyone you invite sees " + group_.name +
                                " and its hosts. For each, you choose whether they may change them or only view them.",
                            13, palette.primaryText, texts));
  stack->addWidget(teamLine("A member you let in on a host logs in as that host's account: they can see and control "
                            "every shell of that account there, yours too, and do anything the account may.",
                            13, palette.warning, texts));
  stack->addWidget(
      teamLine("Give each person an account of their own on a host to keep them apart.", 13, palette.mutedText, texts));
  section->addRow(texts);
  content()->addWidget(section);
  // A group that already has a team waits behind a spinner until its share is known. A group
  // without one has nothing to read, so it counts as read and its button shows at once.
  if (team_) {
    progress_ = new app_panes::BusySpinner(16, this);
    progress_->setObjectName("team.progress");
    content()->addWidget(progress_, 0, Qt::AlignHCenter);
  } else {
    shareRead_ = true;
  }
  invite_ = new QPushButton(app_kit::symbolIcon("person.2"), team_ ? "Manage People\u2026" : "Invite People\u2026", this);
  invite_->setObjectName("team.invite");
  app_kit::NVButtonStyle::apply(invite_, app_kit::NVButtonStyle::Kind::kPrimary, 32);
  content()->addWidget(invite_, 0, Qt::AlignLeft);
  invite_->setVisible(shareRead_);
  // The dialog is built at the click and not earlier, so it starts with the share that readShare()
  // stored.
  connect(invite_, &QPushButton::clicked, this, [this] {
    people_ = new TeamPeopleDialog(connect::TeamInvite(group_, share_, *sharing_), *sharing_, this);
    people_->setAttribute(Qt::WA_DeleteOnClose);
    people_->open();
  });
  content()->addStretch(1);
}

// The share is asked for when the sheet first shows, not when it is built. Show events can come
// again, and readShare() ignores the repeats.
void TeamShareSheet::showEvent(QShowEvent* event) {
  NVSheet::showEvent(event);
  readShare();
}

void TeamShareSheet::readShare() {
  // One flag covers a read that has ended, the other a read still under way; without the second,
  // hiding and showing the sheet would ask twice.
  if (!sharing_ || shareRead_ || reading_) return;
  // Someone else's group: a share of one's own is never read for it.
  if (!team_ || !team_->owner.empty()) return showButton();
  reading_ = true;
  sharing_->existingShare(group_.id, [this, alive = std::weak_ptr<bool>(alive_)](auto share) {
    if (!alive.lock()) return;
    share_ = std::move(share);
    showButton();
  });
}

// Reached with or without a read, so the spinner and the button are each tested before use.
void TeamShareSheet::showButton() {
  shareRead_ = true;
  if (progress_) progress_->hide();
  if (invite_) invite_->show();
}

// ---- confirmations

QDialog* teamPresentation(const hosts::HostGroup& group, connect::TeamPresentation presenting,
                          connect::ConnectModel& connect, connect::TeamSharing* sharing, std::function<void()> done,
                          QWidget* parent) {
  using connect::TeamPresentation;
  // The confirmations close through the page's sheet slot, which clears the page's presentation.
  if (presenting == TeamPresentation::kShare) {
    // A group not found in the book's teams gives an empty optional, and the sheet then titles
    // itself "Share" instead of "Sharing" and skips the read.
    std::optional<hosts::GroupTeam> team;
    if (auto it = connect.book().teams.find(group.id); it != connect.book().teams.end()) team = it->second;
    return new TeamShareSheet(group, team, sharing, std::move(done), parent);
  }
  // Past this point only stopping is told apart; any other presentation becomes the leave
  // question. The box is returned unopened, and nothing happens until it is finished.
  const bool stop = presenting == TeamPresentation::kStop;
  auto* box = new QMessageBox(parent);
  box->setObjectName(stop ? "team.stopQuestion" : "team.leaveQuestion");
  box->setIcon(QMessageBox::Warning);
  box->setWindowModality(Qt::WindowModal);
  box->setText(teamText((stop ? "Stop sharing " : "Leave ") + group.name + "?"));
  box->setInformativeText(stop ? "The people it is shared with lose the group and its hosts. It stays yours."
                               : "The group and its hosts leave your devices. Whoever shares it can invite you again.");
  QPushButton* act = box->addButton(stop ? "Stop Sharing" : "Leave", QMessageBox::DestructiveRole);
  box->addButton(QMessageBox::Cancel);
  // Cancel is the default, so pressing Return without reading does not stop sharing or leave the
  // team.
  box->setDefaultButton(qobject_cast<QPushButton*>(box->button(QMessageBox::Cancel)));
  // Closing it clears the page's presentation through the page's sheet slot.
  QObject::connect(box, &QMessageBox::finished, box, [box, act, stop, id = group.id, sharing,
                                                        page = QPointer<QWidget>(parent)] {
    // The finished signal also comes for Cancel, Escape and closing the window, so the button
    // clicked is compared and not the result code. The group's id was copied into the capture, as
    // the group is only a reference from the caller.
    if (box->clickedButton() != act || !sharing) return;
    if (stop) return sharing->stopSharing(id);
    sharing->leave(id, [page](std::optional<std::string> failure) {
      // An empty failure means the team was left, and nothing more is said. The answer may arrive
      // after the page is gone, and then there is nowhere to show the alert.
      if (!failure || !page) return;
      auto* alert = new QMessageBox(QMessageBox::Warning, "The team could not be left", teamText(*failure),
                                    QMessageBox::Ok, page);
      alert->setObjectName("team.leaveFailure");
      alert->setText("The team could not be left");
      alert->setInformativeText(teamText(*failure));
      alert->setAttribute(Qt::WA_DeleteOnClose);
      alert->open();
    });
  });
  return box;
}

// ---- the invitation

TeamInvitationAlert::TeamInvitationAlert(connect::TeamSharing& sharing, QWidget* window)
    : QObject(window), sharing_(sharing), window_(window) {
  // The direct follow() after subscribing picks up a failure that was already set before this
  // object existed.
  watch_ = sharing_.subscribe([this] { follow(); });
  follow();
}

// Keeps the box in step with the failure held by the sharing object: it opens when one appears and
// closes when it is cleared elsewhere. A second failure while the box is open replaces its text
// and opens no second box.
void TeamInvitationAlert::follow() {
  const auto failure = sharing_.acceptFailure();
  if (!failure) {
    if (box_) box_->done(QMessageBox::Ok);
    return;
  }
  if (!window_) return;
  if (!box_) {
    box_ = new QMessageBox(window_);
    box_->setObjectName("team.invitationFailure");
    box_->setIcon(QMessageBox::Warning);
    box_->setText("The invitation could not be opened");
    box_->addButton(QMessageBox::Ok);
    box_->setAttribute(Qt::WA_DeleteOnClose);
    box_->setWindowModality(Qt::WindowModal);
    connect(box_, &QMessageBox::finished, this, [this] {
      // The pointer is cleared before the failure is, because clearing it can call follow() again
      // through the subscription. follow() then finds neither failure nor box and stops, instead
      // of finishing a box that is already closing.
      box_ = nullptr;
      sharing_.setAcceptFailure(std::nullopt);
    });
    box_->open();
  }
  box_->setInformativeText(teamText(*failure));
}

// Returns the question unopened. The offer is copied into the handler, so the caller's own may go
// before the user answers.
QMessageBox* askToJoin(const connect::InvitationOffer& offer, const std::string& appName, QWidget* parent) {
  const connect::InvitationQuestion question = connect::invitationQuestion(offer, appName);
  auto* box = new QMessageBox(parent);
  box->setObjectName("team.joinQuestion");
  box->setIcon(QMessageBox::Question);
  box->setText(teamText(question.title));
  box->setInformativeText(teamText(question.message));
  QPushButton* join = box->addButton("Join", QMessageBox::AcceptRole);
  box->addButton(QMessageBox::Cancel);
  // Cancel is the default here too: joining takes a deliberate click on "Join", and a stray Return
  // declines.
  box->setDefaultButton(qobject_cast<QPushButton*>(box->button(QMessageBox::Cancel)));
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [box, join, offer] {
    // Every other way of closing the box calls nothing. An offer without a join function is let
    // through and the box simply closes.
    if (box->clickedButton() == join && offer.join) offer.join();
  });
  return box;
}

}  // namespace norvo::app_hosts

#include "moc_team_views.cpp"
