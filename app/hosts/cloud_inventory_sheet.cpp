/*
 * Shows the form that adds a cloud account or edits an existing one, and hands the result to the
 * model. Text edits go into form_, and refresh derives titles, prompts and enabled states from it.
 * Confirming starts a save whose outcome comes back through a callback: a failure reopens the form
 * with the error, a success passes the inventory to done_. Cancelling and removing both end in
 * done_ with no inventory.
 */
#include "app/hosts/cloud_inventory_sheet.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "connect/connect_model.h"
#include "kit/palette.h"

namespace norvo::app_hosts {

namespace {

QString cloudText(const std::string& text) { return QString::fromStdString(text); }

// The text is set by the caller, once or on each refresh. Plain text keeps a name that contains
// markup from being rendered as such.
QLabel* footerText(app_kit::FormSection* section) {
  QLabel* line = app_kit::colouredLine({}, kit::palette().tertiaryText, 12);
  line->setTextFormat(Qt::PlainText);
  section->footer()->addWidget(line);
  return line;
}

}  // namespace

SecureFormField::SecureFormField(const QString& prompt, const QString& identifier, QWidget* parent)
    : FormField(prompt, false, identifier, parent) {
  setEchoMode(QLineEdit::Password);
  // Nothing typed here may reach a completion list or an input method's memory.
  setInputMethodHints(inputMethodHints() | Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
}

// The model is held by reference and must outlive the sheet. form_ is filled before any field is
// made, since each field takes its first text from it.
CloudInventorySheet::CloudInventorySheet(connect::ConnectModel& model, hosts::CloudProvider provider,
                                         std::optional<hosts::CloudInventory> existing, Done done, QWidget* parent)
    : NVSheet({}, {}, parent),
      model_(model),
      done_(std::move(done)),
      form_(connect::CloudInventoryForm::starting(provider, existing)) {
  setObjectName(QStringLiteral("cloud.sheet"));
  const bool aws = provider == hosts::CloudProvider::kAws;
  const QString appName = QStringLiteral(NORVO_APP_DISPLAY_NAME);

  auto* credentials = new app_kit::FormSection(QStringLiteral("Credentials"), this);
  // Only the chosen provider's fields are made; the other pointers stay null, which refresh checks
  // for.
  if (aws) {
    keyID_ = field(new app_kit::FormField({}, true, QStringLiteral("cloud.keyID")), &connect::CloudInventoryForm::keyID);
    credentials->addRow(new app_kit::FormRow(QStringLiteral("Access Key ID"), keyID_));
    secret_ = field(new SecureFormField({}, QStringLiteral("cloud.secret")), &connect::CloudInventoryForm::secret);
    credentials->addRow(new app_kit::FormRow(QStringLiteral("Secret Key"), secret_));
  } else {
    token_ = field(new SecureFormField({}, QStringLiteral("cloud.token")), &connect::CloudInventoryForm::token);
    credentials->addRow(new app_kit::FormRow(QStringLiteral("Token"), token_));
  }
  footerText(credentials)->setText(cloudText(form_.credentialsFooter(appName.toStdString())));
  content()->addWidget(credentials);

  auto* hostsSection = new app_kit::FormSection(QStringLiteral("Hosts"), this);
  name_ = field(new app_kit::FormField(cloudText(std::string(hosts::title(provider))), false,
                                       QStringLiteral("cloud.name")),
                &connect::CloudInventoryForm::name);
  hostsSection->addRow(new app_kit::FormRow(QStringLiteral("Name"), name_));
  user_ = field(new app_kit::FormField(cloudText(form_.userPrompt()), false, QStringLiteral("cloud.user")),
                &connect::CloudInventoryForm::user);
  hostsSection->addRow(new app_kit::FormRow(QStringLiteral("Log In As"), user_));
  auto* segments = new QWidget;
  auto* segmentLine = new QHBoxLayout(segments);
  segmentLine->setContentsMargins(0, 0, 0, 0);
  segmentLine->setSpacing(0);
  public_ = new QPushButton(QStringLiteral("Public"), segments);
  public_->setObjectName(QStringLiteral("cloud.public"));
  private_ = new QPushButton(QStringLiteral("Private"), segments);
  private_->setObjectName(QStringLiteral("cloud.private"));
  auto* addressGroup = new QButtonGroup(segments);
  // The group makes the two segments exclusive, so checking one clears the other.
  for (QPushButton* segment : {public_, private_}) {
    app_kit::makeSegment(segment);
    addressGroup->addButton(segment);
    segmentLine->addWidget(segment);
  }
  segmentLine->addStretch(1);
  (form_.privateAddresses ? private_ : public_)->setChecked(true);
  // Listens to clicked, which setChecked does not emit, so showing the initial choice writes
  // nothing back to the form.
  connect(public_, &QPushButton::clicked, this, [this] { form_.privateAddresses = false; });
  connect(private_, &QPushButton::clicked, this, [this] { form_.privateAddresses = true; });
  hostsSection->addRow(new app_kit::FormRow(QStringLiteral("Address"), segments));
  if (aws) {
    regions_ = field(new app_kit::FormField(QStringLiteral("All enabled regions"), true, QStringLiteral("cloud.regions")),
                     &connect::CloudInventoryForm::regions);
    hostsSection->addRow(new app_kit::FormRow(QStringLiteral("Regions"), regions_));
  }
  hostsFooter_ = footerText(hostsSection);
  hostsFooter_->setObjectName(QStringLiteral("cloud.hostsFooter"));
  content()->addWidget(hostsSection);

  // The message comes from a failed save: plain text shows it literally, and it can be selected
  // for copying.
  errorLine_ = new QLabel(this);
  errorLine_->setObjectName(QStringLiteral("cloud.error"));
  errorLine_->setTextFormat(Qt::PlainText);
  errorLine_->setWordWrap(true);
  errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  errorLine_->setFont(app_kit::kitFont(12.5));
  errorLine_->setContentsMargins(4, 0, 4, 0);
  app_kit::tint(errorLine_, QPalette::WindowText, kit::palette().danger);
  content()->addWidget(errorLine_);

  if (form_.existing) {
    auto* last = new app_kit::FormSection({}, this);
    removeRow_ = new app_kit::FormDestructiveRow(cloudText("Remove " + form_.existing->name),
                                                 QStringLiteral("cloud.remove"));
    connect(removeRow_, &QPushButton::clicked, this, [this] { askRemove(); });
    last->addRow(removeRow_);
    // syncing may hold no function, so it is tested before it is called. This footer is set once
    // and does not follow later changes.
    footerText(last)->setText(cloudText(form_.removalFooter(model_.syncing && model_.syncing())));
    content()->addWidget(last);
  }
  content()->addStretch(1);

  dialogSheet_ = new app_kit::DialogSheet(this, dialog_);
  // Checks again what refresh decided for the button, because the stored credentials may have
  // changed since then.
  connect(this, &NVSheet::confirmed, this, [this] {
    if (!working_ && form_.valid(storedHere())) save();
  });
  connect(this, &NVSheet::cancelled, this, [this] {
    if (done_) done_(std::nullopt);
  });
  // Comes last, as refresh uses hostsFooter_ and errorLine_ without a null check.
  refresh();
}

// Callbacks of a save still under way share this flag and find it false once the sheet is gone.
CloudInventorySheet::~CloudInventorySheet() { *alive_ = false; }

// Ties one line edit to one string of the form through a member pointer. The text is set before
// the signal is connected; otherwise the first setText would call refresh while the constructor is
// still building the sheet.
QLineEdit* CloudInventorySheet::field(QLineEdit* made, std::string connect::CloudInventoryForm::* member) {
  made->setText(cloudText(form_.*member));
  connect(made, &QLineEdit::textChanged, this, [this, member](const QString& text) {
    form_.*member = text.toStdString();
    refresh();
  });
  return made;
}

// A new account has no id to look up, so the answer for it is false.
bool CloudInventorySheet::storedHere() const {
  // Read each time: the keyring may gain or lose the item while the sheet is up.
  return form_.existing && model_.clouds().storedHere(form_.existing->id);
}

// Adds a new account with its own host group, or lists an existing one again with the edited
// values. working_ is set first, so the refresh locks the form and a second confirm is ignored
// until the outcome arrives.
void CloudInventorySheet::save() {
  working_ = true;
  error_.clear();
  refresh();
  const hosts::Date now = hosts::Date::now();
  // Builds the completion callback with its own copy of the inventory, as the local one is gone by
  // the time a late outcome arrives. The flag is tested before this is touched.
  auto finish = [this, alive = alive_](hosts::CloudInventory inventory) {
    return [this, alive, inventory = std::move(inventory)](base::Status outcome) {
      if (*alive) saved(outcome, inventory);
    };
  };
  // No keyring here brings an item to the user's other devices: every
  // credential is kept on this device only.
  constexpr bool kSynced = false;
  if (!form_.existing) {
    std::optional<cloud::CloudCredentials> credentials = form_.typed();
    if (!credentials) return;
    // The group and the inventory are made together: they share one name and one time, and groupID
    // links the inventory to the group.
    hosts::HostGroup group;
    group.id = hosts::Uuid::random();
    group.name = form_.savedName();
    group.colour = hosts::colour(form_.provider);
    group.created = group.modified = now;
    hosts::CloudInventory inventory;
    inventory.id = hosts::Uuid::random();
    inventory.provider = form_.provider;
    inventory.name = group.name;
    inventory.groupID = group.id;
    inventory.user = form_.savedUser();
    inventory.privateAddresses = form_.privateAddresses;
    inventory.regions = form_.regionList();
    inventory.created = inventory.modified = now;
    model_.clouds().add(inventory, std::move(group), std::move(*credentials), kSynced, finish(inventory));
    return;
  }
  // Starts from a copy of the existing inventory, so its id, provider and group stay the same and
  // just the edited fields change.
  hosts::CloudInventory inventory = *form_.existing;
  inventory.name = form_.savedName();
  inventory.user = form_.savedUser();
  inventory.privateAddresses = form_.privateAddresses;
  inventory.regions = form_.regionList();
  // Unlike for a new account, an empty typed() is passed on and does not stop the save.
  model_.clouds().list(inventory, form_.typed(), kSynced, finish(inventory));
}

// After a success working_ stays true, so the form remains locked while done_ takes over.
void CloudInventorySheet::saved(const base::Status& outcome, const hosts::CloudInventory& inventory) {
  if (!outcome) {
    // Everything typed stays, so the user can mend one field and try again.
    error_ = outcome.error().text();
    working_ = false;
    refresh();
    return;
  }
  if (done_) done_(inventory);
}

// Only puts the question up; nothing is removed until its Remove action calls remove(). The check
// on existing also covers remove(), which reads it without one.
void CloudInventorySheet::askRemove() {
  if (!form_.existing) return;
  kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError},
                             "Remove " + form_.existing->name + "?");
  content.actions = {
      {"Cancel", kit::DialogContent::Action::Kind::kSecondary, [](const std::string&) {}},
      {"Remove", kit::DialogContent::Action::Kind::kDestructiveFill, [this](const std::string&) { remove(); }},
  };
  dialog_.set(std::move(content));
}

// Takes the account out of the model first, then its stored credentials. done_ gets the same empty
// value as on Cancel, so the caller cannot tell the two apart by it.
void CloudInventorySheet::remove() {
  const hosts::Uuid id = form_.existing->id;
  model_.removeCloud(id);
  model_.clouds().removeCredentials(id);
  if (done_) done_(std::nullopt);
}

// Runs after each text change and whenever a save starts or fails. The keyring is asked once per
// run, so the confirm button and the prompts rest on the same answer.
void CloudInventorySheet::refresh() {
  const bool here = storedHere();
  titleLabel()->setText(cloudText(form_.title()));
  confirmButton()->setText(cloudText(form_.confirmText(working_)));
  setConfirmEnabled(!working_ && form_.valid(here));
  // Cancel is locked too while a save runs, so the sheet's own buttons cannot abandon it halfway.
  cancelButton()->setEnabled(!working_);
  body()->setEnabled(!working_);
  if (token_) token_->setPlaceholderText(cloudText(form_.keyPrompt(here)));
  if (keyID_) keyID_->setPlaceholderText(cloudText(form_.keyPrompt(here)));
  if (secret_) secret_->setPlaceholderText(cloudText(form_.secretPrompt(here)));
  hostsFooter_->setText(cloudText(form_.hostsFooter()));
  errorLine_->setText(cloudText(error_));
  errorLine_->setVisible(!error_.empty());
}

}  // namespace norvo::app_hosts

#include "moc_cloud_inventory_sheet.cpp"
