/*
 * Builds a settings page whose controls write to the terminal settings store or the sidebar
 * metrics and are then redrawn from them. The click handlers don't update other controls: the
 * store, its theme library and the sidebar metrics announce their changes, and each announcement
 * runs refresh(), which reads the values back. Theme files arrive through a file dialog or a drop,
 * and both ways end in importFile(). Themes are picked in a separate sheet, which the pane tracks
 * through a guarded pointer.
 */
#include "app/settings/colours_pane.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMimeData>
#include <QUrl>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/settings/form.h"
#include "app/settings/settings_text.h"
#include "base/private_file.h"
#include "desks/shell_facts.h"
#include "kit/palette.h"
#include "terminalkit/shipped_themes.h"
#include "terminalkit/terminal_settings.h"

namespace norvo::app_settings {
namespace {

using terminalkit::TerminalTheme;
using terminalkit::TerminalThemes;

// A row of exclusive buttons standing for one choice.
QButtonGroup* segmented(QWidget* owner, const QStringList& options, QWidget*& row) {
  // The row comes back through the reference without a parent, so the caller has to place it in a
  // layout. The group belongs to `owner`, not to the row.
  row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* group = new QButtonGroup(owner);
  group->setExclusive(true);
  for (int i = 0; i < options.size(); ++i) {
    auto* button = new QPushButton(options[i]);
    app_kit::makeSegment(button);
    // The id is the option's index. Callers turn it straight into an enum value or an array index,
    // so the order of `options` carries meaning.
    group->addButton(button, i);
    layout->addWidget(button);
  }
  return group;
}

}  // namespace

// One decimal is written only when the ratio has a fraction: 4.5 gives "4.5:1" and 7 gives "7:1".
// A ratio of 1 asks for no contrast at all, hence the word.
QString contrastText(double ratio, const QLocale& locale) {
  if (ratio == 1) return "Off";
  return locale.toString(ratio, 'f', ratio == static_cast<int>(ratio) ? 0 : 1) + ":1";
}

// The store and the metrics are held by reference and must outlive the pane.
ColourSettingsPane::ColourSettingsPane(settings::TerminalSettingsStore& store,
                                       app_kit::SidebarMetrics* sidebarMetrics, QWidget* parent)
    : QWidget(parent),
      store_(store),
      sidebarMetrics_(sidebarMetrics != nullptr ? *sidebarMetrics : app_kit::SidebarMetrics::shared()) {
  // Without this Qt sends the pane no drag or drop events.
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* section = new FormSection("Colours");
  layout->addWidget(section);
  const kit::Palette& colours = kit::palette();

  QWidget* row = nullptr;
  appearance_ = segmented(this, {"Automatic", "Light", "Dark"}, row);
  row->setObjectName("settings.appearance");
  section->addLabelledRow("Appearance", row);
  // The id indexes kAllCases here, while refresh() casts the stored appearance to a button id. The
  // labels, the array and the enum's values must therefore keep one order: "Dark" is id 2 in all
  // three.
  connect(appearance_, &QButtonGroup::idClicked, this,
          [this](int id) { store_.setAppearance(settings::AppAppearances::kAllCases[static_cast<std::size_t>(id)]); });

  sidebar_ = segmented(this, {"Automatic", "Small", "Medium", "Large"}, row);
  row->setObjectName("settings.sidebarSize");
  section->addLabelledRow("Sidebar", row);
  // The buttons stand in the order of the sizes, so a button's id is its size.
  connect(sidebar_, &QButtonGroup::idClicked, this,
          [this](int id) { sidebarMetrics_.setSize(static_cast<app_kit::SidebarSize>(id)); });

  const char* labels[] = {"Theme", "When Light", "When Dark"};
  // The index doubles as the ThemeSide value. Row 0 is the overall theme and stays visible; rows 1
  // and 2 go to sideRows_[0] and [1], which refresh() hides and shows.
  for (int i = 0; i < 3; ++i) {
    themeButtons_[i] = new QPushButton;
    QWidget* themeRow = section->addLabelledRow(labels[i], themeButtons_[i]);
    if (i > 0) sideRows_[i - 1] = themeRow;
    themeButtons_[i]->setObjectName("settings.theme." + QString::fromUtf8(rawValue(static_cast<ThemeSide>(i)).data()));
    connect(themeButtons_[i], &QPushButton::clicked, this, [this, i] { openThemeList(static_cast<ThemeSide>(i)); });
  }

  contrast_ = new QComboBox;
  for (double ratio : terminalkit::TerminalSettings::kMinimumContrastChoices) contrast_->addItem(contrastText(ratio, QLocale()));
  section->addLabelledRow("Minimum Contrast", contrast_);
  // activated() comes from the user's choice only, so the setCurrentIndex() in refresh() does not
  // write back to the store. The index fits the array because the box was filled from it in order.
  connect(contrast_, &QComboBox::activated, this, [this](int index) {
    store_.setMinimumContrast(terminalkit::TerminalSettings::kMinimumContrastChoices[static_cast<std::size_t>(index)]);
  });

  themeRows_ = section->addRowGroup();
  import_ = linkButton(QString::fromUtf8("Import Theme…"), colours.accent);
  restore_ = linkButton("Restore Defaults", colours.accent);
  section->addEndsRow(import_, restore_);
  connect(restore_, &QPushButton::clicked, this, [this] { store_.resetColours(); });
  connect(import_, &QPushButton::clicked, this, [this] {
    // open() returns at once, so the dialog lives on the heap past this handler and deletes itself
    // when closed.
    auto* dialog = new QFileDialog(this, "Import Theme");
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) { importFile(file.toStdString()); });
    dialog->open();
  });

  message_ = colouredLine({}, colours.primaryText);
  // Hidden until the first import, which has something to report.
  message_->hide();
  help_ = colouredLine(
      "Appearance makes " + QString::fromUtf8(desks::kAppDisplayName.data(), desks::kAppDisplayName.size()) +
          " light or dark, or follows the system; Automatic draws the terminal in When Light's or "
          "When Dark's theme as it does. Minimum Contrast draws text too close to its background lighter or darker. Themes "
      "import from .itermcolors and Ghostty theme files.",
      colours.secondaryText);
  // Keeps Qt from guessing whether the text is markup.
  help_->setTextFormat(Qt::PlainText);
  auto* licences = linkButton(QString::fromUtf8("Licences…"), colours.accent);
  connect(licences, &QPushButton::clicked, this, &ColourSettingsPane::licencesRequested);
  section->footer()->addWidget(message_);
  section->footer()->addWidget(help_);
  section->footer()->addWidget(licences, 0, Qt::AlignLeft);

  // Subscribed and refreshed last, since refresh() touches the controls made above.
  storeChanges_ = store_.changes().subscribe([this] { refresh(); });
  libraryChanges_ = store_.themes().changes().subscribe([this] { refresh(); });
  sidebarChanges_ = sidebarMetrics_.sizeChanged().subscribe([this] { refresh(); });
  refresh();
}

// Copies the current settings into the controls. setChecked() does not emit idClicked, so showing
// a value does not store it again.
void ColourSettingsPane::refresh() {
  appearance_->button(static_cast<int>(store_.appearance()))->setChecked(true);
  sidebar_->button(static_cast<int>(sidebarMetrics_.size()))->setChecked(true);
  for (int i = 0; i < 3; ++i) themeButtons_[i]->setText(fromStd(themeName(store_, static_cast<ThemeSide>(i))));
  // The light and dark rows matter only while the theme follows the appearance, which is the case
  // when no mode is stored or the stored one is kAutomatic.
  const bool automatic = !store_.looks().themeMode || store_.looks().themeMode->value == kAutomatic;
  for (QWidget* sideRow : sideRows_) sideRow->setVisible(automatic);
  const auto& choices = terminalkit::TerminalSettings::kMinimumContrastChoices;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // Exact comparison of doubles works because the picker stores values taken from this same
    // array. A ratio that is not in it matches nothing and leaves the index alone.
    if (choices[i] == store_.minimumContrast()) contrast_->setCurrentIndex(static_cast<int>(i));
  }

  // The imported rows are rebuilt from nothing on each refresh, so pointers from removeButtons()
  // should not be kept across a change.
  clearRows(themeRows_->layout());
  removeButtons_.clear();
  for (const TerminalTheme& theme : store_.themes().imported()) {
    QPushButton* remove = linkButton("Remove", kit::palette().danger);
    QWidget* themeRow = labelledRow(fromStd(theme.name()), remove, "Imported");
    // The id is copied into the handler because `theme` refers to a list element that the handler
    // may outlive.
    connect(remove, &QPushButton::clicked, this, [this, id = theme.id()] { store_.themes().remove(id); });
    removeButtons_.push_back(remove);
    themeRows_->layout()->addWidget(themeRow);
    // A child added to a parent already on screen starts hidden.
    themeRow->show();
  }
  themeRows_->setVisible(!removeButtons_.empty());
}

// The file's last path component serves as the name given to the importer and as the name in error
// messages. The new row is not added here: the library's change notice brings it through
// refresh().
void ColourSettingsPane::importFile(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  auto fail = [&](const base::Error& error) {
    message_->setText(fromStd(name + " could not be read: " + error.text() + "."));
  };
  // Shown before reading, so that success and both kinds of failure are all seen.
  message_->show();
  const base::Result<std::string> data = base::readFile(file.string());
  if (!data) return fail(data.error());
  const auto imported = store_.themes().importTheme(*data, name);
  if (!imported) return fail(imported.error());
  std::string text = "Imported " + imported->theme.name() + ".";
  // Settings in the file that the import did not use are listed with commas, as in "Imported Night
  // Owl. Not used: cursor-style, font-family."
  if (!imported->ignored.empty()) {
    text += " Not used: ";
    for (std::size_t i = 0; i < imported->ignored.size(); ++i) text += (i ? ", " : "") + imported->ignored[i];
    text += ".";
  }
  message_->setText(fromStd(text));
}

void ColourSettingsPane::openThemeList(ThemeSide side) {
  // Closing the old sheet emits its finished signal, which clears listing_. That has to happen
  // before the new side is recorded below.
  if (sheet_) sheet_->close();
  sheet_ = new ThemeListSheet(store_, side, this);
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  listing_ = side;
  // However the sheet goes (Done, a pick, Escape), no list is shown any more.
  connect(sheet_, &QDialog::finished, this, [this, sheet = sheet_.data()] {
    // The comparison keeps a sheet that has already been replaced from clearing the side of its
    // successor.
    if (sheet_ == sheet) listing_ = std::nullopt;
  });
  sheet_->open();
}

// Accepts whatever is dragged in, since Qt delivers no drop after a refused enter. The choice of
// what to import is left to dropEvent().
void ColourSettingsPane::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void ColourSettingsPane::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>{};
  // Only the first item counts, and only when it is a local file.
  if (urls.isEmpty() || !urls.front().isLocalFile()) return;
  importFile(urls.front().toLocalFile().toStdString());
}

}  // namespace norvo::app_settings

#include "moc_colours_pane.cpp"
