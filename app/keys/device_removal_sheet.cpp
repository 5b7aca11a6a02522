/*
 * Keeps a list of host rows in step with a removal that runs on its own. The sheet shares
 * ownership of the run, builds one row per host in its constructor and subscribes; after that,
 * follow() reads the whole state again at each notification and pushes it into the rows, the
 * footer and the buttons. The sheet acts on the run only through the retry button, which calls
 * start(). Rows and hosts are matched by index, so the run's host list must keep its order while
 * the sheet lives.
 */
#include "app/keys/device_removal_sheet.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "app/keys/device_views.h"
#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/kit/plain_label.h"
#include "app/panes/tab_marks_view.h"
#include "connect/device_texts.h"
#include "kit/palette.h"

namespace norvo::app_keys {
namespace {

using Outcome = connect::DeviceRemoval::Outcome;

QString removalText(const std::string& text) { return QString::fromStdString(text); }

// The colour is a reference, not a copy. SymbolView copies it into its own member, so this struct
// is needed only for the call that hands it over.
struct OutcomeIcon {
  const char* symbol;
  const kit::AdaptiveColour& colour;
};

// The icon of every outcome but working, which spins instead.
OutcomeIcon outcomeIcon(Outcome::Case state) {
  const auto& palette = kit::palette();
  switch (state) {
    case Outcome::Case::removed: return {"checkmark.circle.fill", palette.success};
    case Outcome::Case::failed: return {"exclamationmark.triangle.fill", palette.danger};
    case Outcome::Case::notThere: return {"minus.circle", palette.secondaryText};
    case Outcome::Case::waiting:
    case Outcome::Case::working: break;
  }
  return {"circle", palette.tertiaryText};
}

}  // namespace

RemovalHostRow::RemovalHostRow(const connect::DeviceRemoval::Host& host, QWidget* parent)
    : QWidget(parent), name_(host.name) {
  // The row keeps its own padding inside the section's card.
  setProperty("formRowGroup", true);
  setObjectName(removalText("removal.host." + host.name));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 6, 14, 6);
  row->setSpacing(10);
  auto* iconColumn = new QWidget(this);
  // The fixed width keeps the texts in place when the 14-wide spinner replaces the 15-wide icon.
  iconColumn->setFixedWidth(kIconColumn);
  auto* iconStack = new QHBoxLayout(iconColumn);
  iconStack->setContentsMargins(0, 0, 0, 0);
  const OutcomeIcon waiting = outcomeIcon(Outcome::Case::waiting);
  icon_ = new SymbolView(waiting.symbol, waiting.colour, 15, iconColumn);
  spinner_ = new app_panes::BusySpinner(14, iconColumn);
  iconStack->addWidget(icon_, 0, Qt::AlignCenter);
  iconStack->addWidget(spinner_, 0, Qt::AlignCenter);
  row->addWidget(iconColumn, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(app_kit::plainLabel(removalText(host.name), 13.5, kit::palette().primaryText, this));
  line_ = app_kit::plainLabel({}, 11.5, kit::palette().secondaryText, this);
  line_->setWordWrap(true);
  texts->addWidget(line_);
  row->addLayout(texts, 1);
  // paintOutcome() stores a resolved colour in the label, so a change of appearance has to run it
  // again.
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] { paintOutcome(); });
  // setOutcome() ignores an equal outcome; if it skipped the first one, the icon, the spinner and
  // the accessible name would never be set up.
  outcome_ = Outcome::failed({});  // differs from any outcome a run shows first
  setOutcome(host.outcome);
}

// isHidden() asks about the spinner's own flag, so the answer also holds before the sheet is on
// screen, when isVisible() would be false.
bool RemovalHostRow::spins() const { return !spinner_->isHidden(); }

void RemovalHostRow::setOutcome(const Outcome& outcome) {
  if (outcome == outcome_) return;
  outcome_ = outcome;
  const bool working = outcome.state == Outcome::Case::working;
  spinner_->setVisible(working);
  icon_->setVisible(!working);
  const OutcomeIcon icon = outcomeIcon(outcome.state);
  icon_->setSymbol(icon.symbol, icon.colour);
  const QString line = removalText(connect::outcomeLine(outcome));
  line_->setText(line);
  setAccessibleName(removalText(name_) + ", " + line);
  paintOutcome();
}

void RemovalHostRow::paintOutcome() {
  const bool failed = outcome_.state == Outcome::Case::failed;
  QPalette palette = line_->palette();
  palette.setColor(QPalette::WindowText,
                   app_kit::resolved(failed ? kit::palette().danger : kit::palette().secondaryText));
  line_->setPalette(palette);
}

// The base class is initialised first, so the title is read before `removal` is moved from; the
// body must use removal_.
DeviceRemovalSheet::DeviceRemovalSheet(std::shared_ptr<connect::DeviceRemoval> removal, std::function<void()> done,
                                       QWidget* parent)
    : NVSheet(removalText("Removing " + removal->device().deviceName), "Done", parent),
      removal_(std::move(removal)),
      done_(std::move(done)) {
  setObjectName("removal.sheet");
  auto* section = new app_kit::FormSection("Hosts");
  for (const auto& host : removal_->hosts()) {
    auto* row = new RemovalHostRow(host);
    section->addRow(row);
    rows_.push_back(row);
  }
  footer_ = app_kit::colouredLine({}, kit::palette().tertiaryText, 12);
  footer_->setTextFormat(Qt::PlainText);
  footer_->setObjectName("removal.footer");
  section->footer()->addWidget(footer_);
  content()->addWidget(section);

  retry_ = deviceButton({}, app_kit::NVButtonStyle::Kind::kSecondary, "removal.retry", {}, this);
  content()->addWidget(retry_, 0, Qt::AlignLeft);
  // The pass starts once control is back in the event loop: the click returns at once.
  connect(retry_, &QPushButton::clicked, this, [weak = std::weak_ptr(removal_)] {
    // The timer holds only a weak pointer: if the run is gone when it fires, nothing starts.
    QTimer::singleShot(0, [weak] {
      if (auto removal = weak.lock()) removal->start();
    });
  });
  // Once only: the page may close the sheet from `done`, which cancels it again.
  const auto finish = [this] {
    // done_ is emptied before the call, so a nested cancel finds it null and does nothing.
    if (auto done = std::exchange(done_, nullptr)) done();
  };
  connect(this, &NVSheet::confirmed, this, finish);
  connect(this, &NVSheet::cancelled, this, finish);

  subscription_ = removal_->subscribe([this] { follow(); });
  // The footer and the retry button were made without text; this fills them for the state the run
  // is already in.
  follow();
}

void DeviceRemovalSheet::follow() {
  const auto& hosts = removal_->hosts();
  for (std::size_t i = 0; i < rows_.size() && i < hosts.size(); ++i) rows_[i]->setOutcome(hosts[i].outcome);
  const bool running = removal_->running();
  const std::size_t failed = removal_->failedCount();
  setConfirmEnabled(!running);
  footer_->setText(removalText(connect::removalFooter(running, failed)));
  retry_->setText(removalText(connect::retryTitle(failed)));
  // With one failure among four hosts the button appears once the pass ends, and hides again as
  // soon as the next pass runs.
  retry_->setVisible(!running && failed > 0);
}

}  // namespace norvo::app_keys

#include "moc_device_removal_sheet.cpp"
