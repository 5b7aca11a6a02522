#include "app/settings/text_pane.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <map>

#include "app/kit/colours.h"
#include "app/settings/font_lists.h"
#include "app/settings/form.h"
#include "app/settings/settings_text.h"
#include "kit/palette.h"
#include "platform/preferred_languages.h"
#include "terminalkit/fonts.h"

namespace norvo::app_settings {
namespace {

using terminalkit::TerminalFontChoice;
using terminalkit::TerminalFonts;
using terminalkit::TerminalPreferences;
using terminalkit::TerminalTypeface;
using Path = settings::FontLibrary::Path;

const kit::Palette& colours() { return kit::palette(); }

// The rounded panel behind the preview lines.
class PreviewBox : public QWidget {
 public:
  PreviewBox() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(4);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, app_kit::resolved(colours().previewBackground));
  }
};

// The first family Qt found in a file, the file registered once per process.
QString registeredFamily(const Path& file) {
  // Failures are remembered too, as an empty name, so a file Qt could not read is not tried again
  // while the process runs. The map has no lock, so calls must stay on one thread.
  static std::map<Path, QString> families;
  if (auto it = families.find(file); it != families.end()) return it->second;
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
  const QStringList names = id < 0 ? QStringList{} : QFontDatabase::applicationFontFamilies(id);
  return families[file] = names.isEmpty() ? QString() : names.front();
}

// Gives the files in the order the library lists them, skipping records for which it has no file.
// An unknown family or an absent D2Coding gives an empty list, and previewFont() then keeps its
// base font.
std::vector<Path> filesOf(const settings::TerminalSettingsStore& store, const TerminalFontChoice& choice) {
  switch (choice.kind()) {
    case TerminalFontChoice::Kind::family: {
      std::vector<Path> files;
      if (const settings::FontLibrary::Family* family = store.fonts().family(choice)) {
        for (const settings::SyncedFont& record : family->files) {
          if (auto url = store.fonts().fileURL(record)) files.push_back(*url);
        }
      }
      return files;
    }
    case TerminalFontChoice::Kind::d2Coding:
      if (auto url = TerminalFonts::d2CodingURL()) return {*url};
      return {};
    default:
      return TerminalFonts::builtInFiles(choice);
  }
}

// Fills a picker with display names; keeps the items when the list is unchanged.
void fill(QComboBox* picker, std::vector<TerminalFontChoice>& shown, std::vector<TerminalFontChoice> list,
          const QStringList& leading = {}) {
  // The count matters on the first call: with an empty list both vectors are equal, but the picker
  // holds 0 items where "System" alone needs 1, so it is still filled. Afterwards item i stands
  // for shown[i - leading.size()], which the handlers of both pickers rely on.
  if (list == shown && picker->count() == static_cast<int>(list.size()) + leading.size()) return;
  picker->clear();
  picker->addItems(leading);
  for (const TerminalFontChoice& choice : list) picker->addItem(fromStd(choice.displayName()));
  shown = std::move(list);
}

// The -1 for a missing choice has a use in both pickers: as a combo box index it selects nothing,
// and with the 1 added for the Chinese picker it becomes 0, "System".
int indexOf(const std::vector<TerminalFontChoice>& list, const TerminalFontChoice& choice) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == choice) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

const QString TextSettingsPane::kPreviewPrompt = QStringLiteral("guest@example:~$ ls -la");
const QString TextSettingsPane::kPreviewSample = QString::fromUtf8("한글 · かな · 漢字 · 0O 1lI {}[] -> != ");

// Starts from the kit's font and replaces its family where it can. An installed font goes by its
// display name; a built-in or library font takes the first of its files that yields a family. When
// none does, the kit's font remains, so the preview still has something to draw with.
QFont previewFont(const settings::TerminalSettingsStore& store, const TerminalFontChoice& choice, double size) {
  QFont font = app_kit::kitFont(size, QFont::Normal, true);
  if (choice.kind() == TerminalFontChoice::Kind::installed) {
    font.setFamily(fromStd(choice.displayName()));
  } else if (choice.kind() != TerminalFontChoice::Kind::sfMono) {
    for (const Path& file : filesOf(store, choice)) {
      const QString family = registeredFamily(file);
      if (!family.isEmpty()) {
        font.setFamily(family);
        break;
      }
    }
  }
  return font;
}

TextSettingsPane::TextSettingsPane(settings::TerminalSettingsStore& store, Languages languages, QWidget* parent)
    : QWidget(parent), store_(store), languages_(languages ? std::move(languages) : Languages(platform::preferredLanguages)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  section_ = new FormSection("Text");
  layout->addWidget(section_);

  font_ = new QComboBox;
  font_->setObjectName("settings.font");
  font_->setMinimumWidth(220);
  section_->addLabelledRow("Font", font_);
  connect(font_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(fontChoices_.size())) store_.setFontChoice(fontChoices_[index]);
  });

  ownFontRow_ = section_->addRowGroup();

  size_ = new QSpinBox;
  // Set before valueChanged is connected. A new spin box stands at 0, and a range that starts
  // above 0 moves it to the minimum and signals that; with the handler already connected, opening
  // the pane would overwrite the stored size. The same order holds for the line spacing below.
  size_->setRange(static_cast<int>(TerminalPreferences::kMinFontSize), static_cast<int>(TerminalPreferences::kMaxFontSize));
  size_->setSuffix(" pt");
  section_->addLabelledRow("Size", size_);
  connect(size_, &QSpinBox::valueChanged, this, [this](int size) { store_.setFontSize(size); });

  lineSpacing_ = new QDoubleSpinBox;
  lineSpacing_->setLocale(QLocale());
  lineSpacing_->setDecimals(2);
  lineSpacing_->setRange(TerminalTypeface::kLineSpacingMin, TerminalTypeface::kLineSpacingMax);
  lineSpacing_->setSingleStep(TerminalTypeface::kLineSpacingStep);
  section_->addLabelledRow("Line Spacing", lineSpacing_);
  connect(lineSpacing_, &QDoubleSpinBox::valueChanged, this, [this](double spacing) { store_.setLineSpacing(spacing); });

  ligatures_ = new QCheckBox("Ligatures");
  ligatures_->setObjectName("settings.ligatures");
  section_->addRow(ligatures_);
  connect(ligatures_, &QCheckBox::toggled, this, [this](bool on) { store_.setLigatures(on); });

  chinese_ = new QComboBox;
  chinese_->setMinimumWidth(220);
  section_->addLabelledRow("Chinese", chinese_);
  connect(chinese_, &QComboBox::activated, this, [this](int index) {
    // Item 0 is "System", stored as no font at all, so the others are shifted by one: item 3 is
    // chineseChoices_[2].
    if (index == 0) {
      store_.setChineseFont(std::nullopt);
    } else if (index - 1 < static_cast<int>(chineseChoices_.size())) {
      store_.setChineseFont(chineseChoices_[index - 1]);
    }
  });

  previewBox_ = new PreviewBox;
  for (QLabel*& line : preview_) {
    line = new QLabel;
    // The sample holds characters such as > and {}, which must be drawn as they are and not taken
    // for markup.
    line->setTextFormat(Qt::PlainText);
    app_kit::tint(line, QPalette::WindowText, colours().previewText);
    previewBox_->layout()->addWidget(line);
  }
  preview_[0]->setText(kPreviewPrompt);
  preview_[1]->setText(kPreviewSample);
  section_->addRow(previewBox_);

  familyRows_ = section_->addRowGroup();
  addFont_ = linkButton(QString::fromUtf8("Add Font…"), colours().accent);
  restore_ = linkButton("Restore Defaults", colours().accent);
  section_->addEndsRow(addFont_, restore_);
  connect(restore_, &QPushButton::clicked, this, [this] { store_.resetText(); });
  connect(addFont_, &QPushButton::clicked, this, [this] {
    if (dialog_) return;
    dialog_ = new QFileDialog(this, "Add Font");
    dialog_->setOption(QFileDialog::DontUseNativeDialog);
    dialog_->setFileMode(QFileDialog::ExistingFiles);
    dialog_->setNameFilters({"Font Files (*.ttf *.otf *.ttc *.otc)", "All Files (*)"});
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog_, &QFileDialog::filesSelected, this, &TextSettingsPane::addFonts);
    // The dialog deletes itself on closing, so the pointer has to be cleared here; a stale one
    // would block "Add Font…" through the check above and reach callers of fileDialog().
    connect(dialog_, &QDialog::finished, this, [this] { dialog_ = nullptr; });
    dialog_->open();
  });

  missing_ = colouredLine({}, colours().warning);
  problem_ = colouredLine({}, colours().danger);
  help_ = colouredLine({}, colours().secondaryText);
  help_->setTextFormat(Qt::PlainText);
  auto* licences = linkButton(QString::fromUtf8("Licences…"), colours().accent);
  connect(licences, &QPushButton::clicked, this, &TextSettingsPane::licencesRequested);
  for (QWidget* w : {static_cast<QWidget*>(missing_), static_cast<QWidget*>(problem_), static_cast<QWidget*>(help_)}) {
    section_->footer()->addWidget(w);
  }
  section_->footer()->addWidget(licences, 0, Qt::AlignLeft);
  // refresh() does not touch this line, so it is hidden here, and an import error stays on screen
  // through later changes of the store until an import succeeds.
  problem_->hide();

  // Subscribed last, because refresh() uses nearly every widget made above. Both sources are
  // needed: the choices come from the store, the families on offer from the library.
  storeChanges_ = store_.changes().subscribe([this] { refresh(); });
  libraryChanges_ = store_.fonts().changes().subscribe([this] { refresh(); });
  refresh();
}

void TextSettingsPane::refresh() {
  const TerminalFontChoice selected = selectedFont(store_);
  const InstalledFamilies& installed = InstalledFamilies::current();
  {
    // setValue() and setChecked() signal a change just as a user's edit does. Unblocked, a stored
    // size of 13.5 would be shown as 13 and then written back as 13.
    const QSignalBlocker blockFont(font_), blockChinese(chinese_), blockSize(size_), blockSpacing(lineSpacing_),
        blockLigatures(ligatures_);
    fill(font_, fontChoices_, fontList(store_.fonts(), installed, selected));
    font_->setCurrentIndex(indexOf(fontChoices_, selected));
    const std::optional<TerminalFontChoice> chinese = store_.chineseFont();
    fill(chinese_, chineseChoices_, chineseList(store_.fonts(), installed, chinese), {"System"});
    // A choice at position 2 of the list is item 3, after "System". No choice, or one not in the
    // list, selects item 0.
    chinese_->setCurrentIndex(chinese ? indexOf(chineseChoices_, *chinese) + 1 : 0);
    size_->setValue(static_cast<int>(store_.fontSize()));
    lineSpacing_->setValue(store_.lineSpacing());
    ligatures_->setChecked(store_.ligatures());
  }
  refreshFontRows();
  refreshFamilyRows();
  // Rows added to a shown pane are otherwise shown only on the next turn of the event loop.
  for (QWidget* rows : {ownFontRow_, familyRows_}) {
    // Showing a row does not show a hidden group around it, so the visibility set by the two calls
    // above still holds.
    for (QWidget* row : rows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) row->show();
  }

  const QFont font = previewFont(store_, store_.resolvedFont().font, store_.fontSize());
  for (QLabel* line : preview_) line->setFont(font);

  const settings::TerminalSettingsStore::ResolvedFont resolved = store_.resolvedFont();
  missing_->setVisible(resolved.standsIn);
  if (resolved.standsIn) {
    missing_->setText(fromStd(store_.fontChoice().displayName() + " is not on this device; " +
                              TerminalFontChoice::defaultForLanguages(languages_()).displayName() + " is used until it is."));
  }
  help_->setText(QString::fromUtf8(
                     "JetBrains Mono is the default; D2Coding when Korean is one of this device's languages, UDEV Gothic "
                     "when Japanese is. Hangul, Japanese and Nerd Font icons are drawn in every font. Fonts you add go to "
                     "all your devices. Chinese: the font Chinese characters are drawn in when Chinese is this device's "
                     "first East Asian language") +
                 (chineseIsFirstEastAsianLanguage(languages_()) ? QString::fromUtf8("; Help ▸ Terminal says how to add one.")
                                                                 : QString(".")));
}

void TextSettingsPane::refreshFontRows() {
  clearRows(ownFontRow_->layout());
  // Cleared along with the rows, so the accessors give null rather than a removed widget when the
  // function returns early or takes the other branch.
  useOnAll_ = nullptr;
  ownFont_ = nullptr;
  const TerminalFontChoice choice = store_.fontChoice();
  ownFontRow_->setVisible(choice.kind() == TerminalFontChoice::Kind::installed);
  if (choice.kind() != TerminalFontChoice::Kind::installed) return;
  const std::vector<Path> files = TerminalFonts::importableFiles(choice.postScriptName());
  if (!files.empty()) {
    useOnAll_ = new QPushButton("Use on All Devices");
    QWidget* row = labelledRow("On This Computer Only", useOnAll_, "For fonts you may use on all your devices.");
    // The files are captured by value because the click comes long after this function has
    // returned.
    connect(useOnAll_, &QPushButton::clicked, this, [this, files] { importIntoLibrary(files); });
    ownFontRow_->layout()->addWidget(row);
  } else {
    ownFont_ = colouredLine(fromStd(choice.displayName()) + " is this computer's own: it stays on this computer.",
                            colours().secondaryText, 11);
    ownFontRow_->layout()->addWidget(ownFont_);
  }
}

void TextSettingsPane::setSyncing(std::function<bool()> syncing) {
  // Must hold a callable function, since refreshFamilyRows() calls it without a check. It is asked
  // when the rows are rebuilt, so a change in its answer shows at the next refresh.
  syncing_ = std::move(syncing);
  refreshFamilyRows();
}

void TextSettingsPane::refreshFamilyRows() {
  clearRows(familyRows_->layout());
  removeButtons_.clear();
  for (const settings::FontLibrary::Family& family : store_.fonts().families()) {
    const std::size_t count = family.files.size();
    const QString where = syncing_() ? QStringLiteral(", on all your devices") : QStringLiteral(", on this device");
    // The ending belongs to the file count alone: one file gives "1 file, on this device", three
    // while syncing give "3 files, on all your devices", and a family too large to sync gets its
    // sentence without an ending.
    const QString detail = family.tooLargeToSync()
                               ? QString("Too large to sync: on this device only")
                               : QString("%1 file%2").arg(count).arg(count == 1 ? "" : "s") + where;
    QPushButton* remove = linkButton("Remove", colours().danger);
    QWidget* row = labelledRow(fromStd(family.name), remove, detail);
    // Captures a copy of the family, as the loop's reference is gone by the time of the click.
    // Removing it changes the library and so rebuilds these rows during the button's own signal,
    // which relies on clearRows() not destroying the button on the spot.
    connect(remove, &QPushButton::clicked, this, [this, family] { store_.fonts().remove(family); });
    removeButtons_.push_back(remove);
    familyRows_->layout()->addWidget(row);
  }
  familyRows_->setVisible(!removeButtons_.empty());
}

void TextSettingsPane::addFonts(const QStringList& files) {
  std::vector<Path> paths;
  for (const QString& file : files) paths.emplace_back(file.toStdString());
  importIntoLibrary(paths);
}

void TextSettingsPane::importIntoLibrary(const std::vector<Path>& files) {
  auto families = store_.fonts().importFiles(files);
  if (!families) {
    setProblem(fromStd(families.error().message()));
    return;
  }
  setProblem({});
  // An import can succeed and yet give no family; the old error is then cleared and the font stays
  // as it was. With several families, the first becomes the font.
  if (!families->empty()) {
    const settings::FontLibrary::Family& first = families->front();
    store_.setFontChoice(TerminalFontChoice::family(first.name, first.id()));
  }
}

void TextSettingsPane::setProblem(const QString& text) {
  problem_->setText(text);
  problem_->setVisible(!text.isEmpty());
}

}  // namespace norvo::app_settings

#include "moc_text_pane.cpp"
