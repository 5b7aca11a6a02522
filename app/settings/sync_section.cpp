/*
 * Shows a device's sync account and state, and leads the user through signing in, signing out and
 * adding a device. Changes in AppSync, its cloud driver and the account all arrive at refresh(),
 * which redraws the controls from their current state. Signing in runs from signInConfirmed()
 * through examine(), and askTrust() when the certificate needs an answer, to finishSignIn(); a
 * failure or refusal returns to the open sheet through showSignInError(). Replies come later, so
 * their callbacks check through a QPointer that the section still exists. Questions about the
 * section go through item_, those about a sign-in through sheetItem_.
 */
#include "app/settings/sync_section.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/colours.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/settings/form.h"
#include "app/settings/settings_text.h"

namespace norvo::app_settings {
namespace {

using SyncKind = connect::SyncPhase::Kind;
using SyncAction = kit::DialogContent::Action;

// Stays visible even without a cloud driver, since refresh() hides rows but not the footer.
constexpr const char* kSyncFooter =
    "Hosts and groups, snippets, triggers, saved forwards, favourite folders, clouds' machines, trusted host keys, your "
    "devices' public keys, the terminal's fonts and colours with the themes and fonts you imported, and the "
    "notification rules. This device's key and your passwords never leave it.";

// What becomes of the teams when this device leaves an account.
constexpr std::string_view kTeamsWhenAccountsEnd =
    "Groups you share stay on this device as your own, no longer shared from it; groups others share with you leave "
    "it.";

// Converts to local time and keeps only the time of day: 12:30 UTC reads as 14:30 in a zone two
// hours ahead, in whichever short form the locale uses. refresh() hands it to syncStatusLine() as
// `timeText`.
std::string localShortTime(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), QLocale::ShortFormat).toStdString();
}

// Dialogs here share one symbol and differ in tone: kTint for a first contact or a new device
// code, kError for account switches, a changed certificate, signing out and notices.
kit::DialogContent::Glyph syncGlyph(kit::DialogContent::Tone tone) { return {"⇅", tone}; }

}  // namespace

// The switch outranks the phase: when it is off the line says "Off", even if the phase is a
// problem. The colour is a pointer into the palette, not a copy. Taking `timeText` as a parameter
// keeps the locale and time zone out of this function.
SyncStatusLine syncStatusLine(bool enabled, const connect::SyncPhase& phase,
                              std::optional<std::chrono::system_clock::time_point> lastSynced,
                              const std::function<std::string(std::chrono::system_clock::time_point)>& timeText) {
  const kit::Palette& p = kit::palette();
  if (!enabled) return {"Off", &p.tertiaryText};
  switch (phase.kind) {
    case SyncKind::kOff: return {"Off", &p.tertiaryText};
    case SyncKind::kNoAccount: return {"Not signed in to your sync service", &p.warning};
    case SyncKind::kWorking: return {"Syncing…", &p.secondaryText};
    // If `timeText` gives "14:05", the line reads "Up to date · 14:05"; with no time of a last
    // sync it is just "Up to date".
    case SyncKind::kUpToDate:
      return {lastSynced ? "Up to date · " + timeText(*lastSynced) : std::string("Up to date"), &p.accent};
    case SyncKind::kProblem: return {phase.message, &p.danger};
  }
  // Reached only if the kind is none of the cases above. The switch has no default, which lets a
  // compiler warn when a new kind is added without a case.
  return {"Off", &p.tertiaryText};
}

// kWorking, kUpToDate and kProblem all leave the button usable, so after a problem the user can
// try again by hand.
bool syncNowEnabled(bool enabled, const connect::SyncPhase& phase) {
  return enabled && phase.kind != SyncKind::kOff && phase.kind != SyncKind::kNoAccount;
}

// Builds all the widgets first, then connects and subscribes, and calls refresh() last, because
// refresh() uses every control without a null check.
SyncSection::SyncSection(connect::AppSync& sync, std::shared_ptr<sync::SyncAccount> account, std::string appName,
                         QWidget* parent)
    : QWidget(parent), sync_(sync), account_(std::move(account)), appName_(std::move(appName)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* section = new FormSection("Sync");

  auto* accountRow = new QWidget;
  auto* accountLine = new QHBoxLayout(accountRow);
  accountLine->setContentsMargins(0, 0, 0, 0);
  accountLabel_ = new QLabel;
  accountLabel_->setObjectName("settings.syncAccount");
  accountLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  signIn_ = new QPushButton(QString::fromUtf8("Sign In…"));
  signIn_->setObjectName("settings.syncSignIn");
  signOut_ = new QPushButton(QString::fromUtf8("Sign Out…"));
  signOut_->setObjectName("settings.syncSignOut");
  addDevice_ = new QPushButton(QString::fromUtf8("Add a Device…"));
  addDevice_->setObjectName("settings.syncAddDevice");
  accountLine->addWidget(accountLabel_, 1);
  for (QPushButton* b : {signIn_, signOut_, addDevice_}) accountLine->addWidget(b);
  section->addLabelledRow("Account", accountRow);

  toggle_ = new QCheckBox("Sync Through Your Sync Service");
  toggle_->setObjectName("settings.syncEnabled");
  section->addRow(toggle_);
  status_ = new QLabel;
  status_->setObjectName("settings.syncStatus");
  // A problem's message can be long (the service's own words): it wraps
  // rather than widening the pane past its window.
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The row has to exist before its stretch is set, since the layout is reached through the
  // label's parent. refresh() hides the whole row through that same parent.
  section->addLabelledRow("Status", status_);
  // Most of the row's room is the status's, so a short one keeps one line.
  if (auto* line = qobject_cast<QBoxLayout*>(status_->parentWidget()->layout())) line->setStretchFactor(status_, 3);
  auto* waiting = colouredLine("Waiting for your sync service", kit::palette().warning);
  waiting->setWordWrap(false);
  waiting->setToolTip(fromStd("Until your sync service is read, " + appName_ +
                              " puts no key on a host by itself, so it never writes to a teammate's account it does "
                              "not know of yet."));
  // Keeps the row rather than the label, so that the title and the text are hidden together when
  // nothing is waiting.
  keysRow_ = section->addLabelledRow("Keys on Hosts", waiting);
  keysRow_->setObjectName("settings.syncKeysOnHosts");
  syncNow_ = new QPushButton("Sync Now");
  syncNow_->setObjectName("settings.syncNow");
  section->addEndsRow(syncNow_, new QWidget);
  section->footer()->addWidget(colouredLine(kSyncFooter, kit::palette().secondaryText, 11));
  layout->addWidget(section);

  // Presents what confirmSignOut(), addDevice() and notice() put in item_.
  questions_ = new app_kit::DialogSheet(this, item_);
  // `clicked` fires for the user's action but not for setChecked(), so refresh() can update the
  // box without calling setEnabled() again.
  connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { sync_.setEnabled(on); });
  // The driver is looked up at each press, as it may be null.
  connect(syncNow_, &QPushButton::clicked, this, [this] {
    if (sync_.cloud() != nullptr) sync_.cloud()->syncNow();
  });
  connect(signIn_, &QPushButton::clicked, this, &SyncSection::openSignIn);
  connect(signOut_, &QPushButton::clicked, this, &SyncSection::confirmSignOut);
  connect(addDevice_, &QPushButton::clicked, this, &SyncSection::addDevice);
  // All three watches lead to the same full refresh, so it does not matter which source changed or
  // in what order. A null driver or account gets no watch.
  syncWatch_ = sync_.subscribe([this] { refresh(); });
  if (sync_.cloud() != nullptr) cloudWatch_ = sync_.cloud()->subscribe([this] { refresh(); });
  if (account_) accountWatch_ = account_->subscribe([this] { refresh(); });
  refresh();
}

// Members are destroyed in reverse order of declaration, so the watches that call refresh() go
// first, while the child widgets it touches still exist; QWidget deletes those afterwards.
SyncSection::~SyncSection() = default;

// Can be called at any time and as often as needed: it reads everything afresh and keeps nothing
// between calls. The account part comes first because it must be shown even when there is no
// driver and the rest returns early.
void SyncSection::refresh() {
  refreshAccount();
  connect::CloudSync* cloud = sync_.cloud();
  // A run that may not sync shows the account, signed out, and nothing else.
  for (QWidget* w : {static_cast<QWidget*>(toggle_), status_->parentWidget(), syncNow_->parentWidget()})
    w->setVisible(cloud != nullptr);
  keysRow_->setVisible(cloud != nullptr && sync_.waitingForTeamHosts());
  if (cloud == nullptr) return;
  const bool on = sync_.enabled();
  toggle_->setChecked(on);
  // Read once, so the status text and the "Sync Now" button are worked out from the same phase.
  const auto phase = cloud->phase();
  const SyncStatusLine line = syncStatusLine(on, phase, cloud->lastSynced(), localShortTime);
  status_->setText(fromStd(line.text));
  app_kit::tint(status_, QPalette::WindowText, *line.colour);
  syncNow_->setEnabled(syncNowEnabled(on, phase));
}

// Without a driver, the account counts as absent even if one is stored. A refused account is still
// kept: it is labelled as removed and can be signed out of, but cannot add devices.
void SyncSection::refreshAccount() {
  const auto kept = account_ && sync_.cloud() != nullptr ? account_->account() : std::nullopt;
  if (!kept) {
    accountLabel_->setText("Not signed in");
  } else if (kept->refused) {
    accountLabel_->setText(fromStd(kept->account + " at " + kept->address + ": this device was removed"));
  } else {
    accountLabel_->setText(fromStd(kept->account + " at " + kept->address));
  }
  // These buttons also guard the handlers: openSignIn(), confirmSignOut() and addDevice() use
  // account_ without a null check, so the buttons must stay disabled while it is null. Sign In
  // stays enabled with an account present, because it is also the way to switch. While the account
  // is busy all three are off.
  const bool usable = account_ && sync_.cloud() != nullptr && !account_->busy();
  signIn_->setEnabled(usable);
  signOut_->setEnabled(usable && kept.has_value());
  addDevice_->setEnabled(usable && kept.has_value() && !kept->refused);
}

// ---- signing in -------------------------------------------------------------

void SyncSection::openSignIn() {
  // One sheet at a time. The field and error pointers belong to the current sheet and are not
  // cleared with it, so signInSheet_ is what tells whether they may be used.
  if (signInSheet_) return;
  auto* sheet = new app_kit::NVSheet("Sign In to Your Sync Service", "Continue", this);
  sheet->setObjectName("sync.signIn");
  // Deleting the sheet is what empties the QPointer signInSheet_, which then allows another one to
  // be opened.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* form = new FormSection({});
  addressField_ = new QLineEdit;
  addressField_->setObjectName("sync.signIn.address");
  addressField_->setPlaceholderText("https://sync.example.org:8443");
  addressField_->setMinimumWidth(300);
  // With an account already kept, its address is filled in and only a new code has to be typed.
  if (auto kept = account_->account()) addressField_->setText(fromStd(kept->address));
  codeField_ = new QLineEdit;
  codeField_->setObjectName("sync.signIn.code");
  codeField_->setPlaceholderText("From the operator, or from Add a Device… on another device");
  codeField_->setMinimumWidth(300);
  form->addLabelledRow("Address", addressField_);
  form->addLabelledRow("One-Time Code", codeField_);
  sheet->content()->addWidget(form);
  signInError_ = colouredLine({}, kit::palette().danger);
  signInError_->setObjectName("sync.signIn.error");
  sheet->content()->addWidget(signInError_);
  sheet->content()->addStretch(1);
  // A child of the sheet, so it goes away with it; the next sheet gets a new one on the same
  // sheetItem_.
  sheetQuestions_ = new app_kit::DialogSheet(sheet, sheetItem_);
  connect(sheet, &app_kit::NVSheet::confirmed, this, &SyncSection::signInConfirmed);
  connect(sheet, &app_kit::NVSheet::cancelled, sheet, &QDialog::close);
  signInSheet_ = sheet;
  // Returns at once without waiting for the sheet to close; the sign-in continues from its
  // signals.
  sheet->open();
}

// Also the way back to an editable form: it enables the confirm button again, and an empty text
// does so without showing an error. Once the sheet is gone it does nothing, as the label went with
// it.
void SyncSection::showSignInError(const std::string& text) {
  if (signInSheet_) {
    signInError_->setText(fromStd(text));
    signInSheet_->setConfirmEnabled(true);
  }
}

// Spaces around a pasted address or code are dropped before checking. Entries that fail
// checkEntries() are reported here, before any examine() call.
void SyncSection::signInConfirmed() {
  const std::string address = addressField_->text().trimmed().toStdString();
  const std::string code = codeField_->text().trimmed().toStdString();
  signInError_->clear();
  if (auto checked = sync::SyncAccount::checkEntries(address, code); !checked)
    return showSignInError(checked.error().message());
  // Blocks a second confirmation while the service or the user is answering. Every later path must
  // therefore end in showSignInError() or in closing the sheet, or the button would stay disabled.
  signInSheet_->setConfirmEnabled(false);
  const auto kept = account_->account();
  if (!kept) return examine(address, code);
  // Another account (or this one again) replaces the one signed in.
  kit::DialogContent ask(syncGlyph(kit::DialogContent::Tone::kError), "Switch to Another Account?");
  ask.paragraphs = {"This device stops syncing with “" + kept->account +
                        "”. What it synced stays on the service and on its other devices.",
                    std::string(kTeamsWhenAccountsEnd),
                    "Signing in with a code of the same account starts this device over in it."};
  // Covers dismissing the question without choosing an action; like the Cancel action, it has to
  // give the form back.
  ask.cancel = [this] { showSignInError({}); };
  ask.actions = {SyncAction{"Cancel", SyncAction::Kind::kSecondary, [this](const std::string&) { showSignInError({}); }},
                 SyncAction{"Switch Accounts", SyncAction::Kind::kDestructiveFill,
                        [this, address, code](const std::string&) { examine(address, code); }}};
  sheetItem_.set(std::move(ask));
}

// Looks at the service's certificate before the code is used. A failed reply is shown; no
// presented certificate signs in with empty trust values; a known, unchanged one signs in with its
// fingerprint; a first contact or a change goes to askTrust(). The address in the reply is used
// from here on, not the one typed.
void SyncSection::examine(const std::string& address, const std::string& code) {
  QPointer<SyncSection> self(this);
  account_->examine(address, [self, code](clouddb::CloudResult<sync::ServiceCertificate> seen) {
    // The reply may come after the section was deleted or the sheet closed; in both cases the
    // sign-in is dropped. The section has to be tested first, since the sheet is reached through
    // it.
    if (!self || !self->signInSheet_) return;
    if (!seen) return self->showSignInError(seen.error().message());
    if (seen->presented.empty()) return self->finishSignIn({seen->address, code, {}});
    if (!seen->firstContact() && !seen->changed())
      return self->finishSignIn({seen->address, code, {seen->presented, ""}});
    self->askTrust(*seen, code);
  });
}

// Sets one of two questions and returns; the sign-in goes on only from the chosen action. The
// actions may capture `this`, as the sheetItem_ they are stored in is a member of the section.
void SyncSection::askTrust(const sync::ServiceCertificate& certificate, const std::string& code) {
  auto cancelled = [this](const std::string&) { showSignInError("the service's certificate was not trusted; nothing was sent"); };
  auto useCA = [this, address = certificate.address, code](const std::string&) {
    const QString file = QFileDialog::getOpenFileName(signInSheet_, "Certificate Authority", {},
                                                      "Certificates (*.pem *.crt *.cer);;All Files (*)");
    // An empty name means the file dialog was cancelled, which counts as not trusting the service.
    if (file.isEmpty()) return showSignInError("the service's certificate was not trusted; nothing was sent");
    // The trust pair holds a fingerprint first and an authority file second, and one of them is
    // left empty: here the file is given, while the Trust actions give the fingerprint.
    finishSignIn({address, code, {"", file.toStdString()}});
  };
  // A changed certificate gets the stricter question: both fingerprints are shown, Cancel is the
  // primary action, and no certificate authority is offered.
  if (certificate.changed()) {
    kit::DialogContent warn(syncGlyph(kit::DialogContent::Tone::kError), "The Service's Certificate Has Changed");
    warn.paragraphs = {"The certificate " + certificate.address +
                           " presents is not the one this device trusted there. Someone may be intercepting the "
                           "connection, or the service has a new certificate.",
                       "Trust it only when the service's operator confirms the new fingerprint."};
    warn.details = {{"Trusted", certificate.known, false}, {"Presented", certificate.presented, true}};
    warn.cancel = [cancelled] { cancelled({}); };
    warn.actions = {SyncAction{"Trust the New Certificate", SyncAction::Kind::kDestructiveText,
                           [this, certificate, code](const std::string&) {
                             // The only request made here whose last value is true; the
                             // first-contact and unchanged paths leave it out.
                             finishSignIn({certificate.address, code, {certificate.presented, ""}, true});
                           }},
                    SyncAction{"Cancel", SyncAction::Kind::kPrimary, cancelled}};
    sheetItem_.set(std::move(warn));
    // Needed so that the first-contact question below does not replace this one.
    return;
  }
  kit::DialogContent ask(syncGlyph(kit::DialogContent::Tone::kTint), "Trust This Sync Service?");
  ask.paragraphs = {"This device has not reached " + certificate.address +
                    " before. Compare its certificate's fingerprint with the one the service's operator gave you."};
  ask.details = {{"SHA-256", certificate.presented, false}};
  ask.cancel = [cancelled] { cancelled({}); };
  ask.actions = {SyncAction{"Cancel", SyncAction::Kind::kSecondary, cancelled},
                 SyncAction{"Use a Certificate Authority…", SyncAction::Kind::kSecondary, useCA},
                 SyncAction{"Trust", SyncAction::Kind::kPrimary, [this, certificate, code](const std::string&) {
                          finishSignIn({certificate.address, code, {certificate.presented, ""}});
                        }}};
  sheetItem_.set(std::move(ask));
}

// Where every sign-in path ends. On failure the sheet stays open with its entries, so the user can
// correct them and try again. On success it just closes; the new account reaches the labels
// through the account's watch.
void SyncSection::finishSignIn(sync::AccountSignIn request) {
  QPointer<SyncSection> self(this);
  account_->signIn(std::move(request), [self](clouddb::CloudResult<void> done) {
    if (!self || !self->signInSheet_) return;
    if (!done) return self->showSignInError(done.error().message());
    self->signInSheet_->close();
  });
}

// ---- signing out and adding a device ---------------------------------------

void SyncSection::confirmSignOut() {
  const auto kept = account_->account();
  // The account may have gone since the button was last updated, and the question needs its name.
  if (!kept) return;
  kit::DialogContent ask(syncGlyph(kit::DialogContent::Tone::kError), "Sign Out of Your Sync Service?");
  ask.paragraphs = {"This device stops syncing with “" + kept->account +
                        "”. What it synced stays on the service and on your other devices; sign in again to go on.",
                    std::string(kTeamsWhenAccountsEnd)};
  QPointer<SyncSection> self(this);
  // Cancel has nothing to undo, because no control was disabled to ask this, unlike in the sign-in
  // sheet.
  ask.actions = {SyncAction{"Cancel", SyncAction::Kind::kSecondary, [](const std::string&) {}},
                 SyncAction{"Sign Out", SyncAction::Kind::kDestructiveFill, [self](const std::string&) {
                          if (!self) return;
                          self->account_->signOut([self](clouddb::CloudResult<void> done) {
                            // Only a failure is reported here; the section follows a successful
                            // sign-out through refresh().
                            if (self && !done) self->notice("Not Signed Out", done.error().message());
                          });
                        }}};
  item_.set(std::move(ask));
}

// The code is made first and shown when the reply arrives, so there is no dialog in the meantime.
void SyncSection::addDevice() {
  QPointer<SyncSection> self(this);
  account_->addDeviceCode([self](clouddb::CloudResult<clouddb::EnrolmentCode> made) {
    if (!self) return;
    if (!made) {
      // The owner said no: nothing to show.
      if (made.error().code() != clouddb::CloudErrorCode::permissionFailure)
        self->notice("No Code Made", made.error().message());
      return;
    }
    // Read again at the time of the reply, as the account may have changed since the request; with
    // none kept, the address in the text is empty.
    const auto kept = self->account_->account();
    // Whole minutes, rounded down but at least 1: a count of 600 gives 10, 90 gives 1, and 45
    // gives 0, which is raised to 1. The text below uses the singular for 1.
    const long minutes = std::max<long>(1, static_cast<long>(made->lifetime.count() / 60));
    kit::DialogContent shown(syncGlyph(kit::DialogContent::Tone::kTint), "Add a Device");
    shown.paragraphs = {"On the other device, choose Sign In… and enter " + (kept ? kept->address : std::string()) +
                        " with this code. It works once, within " + std::to_string(minutes) +
                        (minutes == 1 ? " minute." : " minutes."),
                        "Whoever has it can read everything this account syncs: give it to no one else."};
    shown.quote = made->code;
    shown.actions = {SyncAction{"Done", SyncAction::Kind::kPrimary, [](const std::string&) {}}};
    self->item_.set(std::move(shown));
  });
}

// A message with a single OK that does nothing but answer it. It goes to item_, so it suits
// results that arrive with no sign-in sheet involved; errors in the sheet use showSignInError().
void SyncSection::notice(const std::string& title, const std::string& text) {
  kit::DialogContent shown(syncGlyph(kit::DialogContent::Tone::kError), title);
  shown.paragraphs = {text};
  shown.actions = {SyncAction{"OK", SyncAction::Kind::kPrimary, [](const std::string&) {}}};
  item_.set(std::move(shown));
}

}  // namespace norvo::app_settings

#include "moc_sync_section.cpp"
