/*
 * Builds two settings pages: one offers commands to copy into a shell, the other edits this
 * device's name. The commands are put together from a keeper path that must already be a valid
 * shell word, so a local path goes through shellQuoted() first while the remote one is used as it
 * stands. The name page writes each edit to the shared name object and redraws from it whenever
 * that object reports a change.
 */
#include "app/settings/device_panes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/kit/colours.h"
#include "app/kit/copy_button.h"
#include "app/settings/form.h"
#include "app/settings/settings_text.h"
#include "kit/palette.h"

namespace norvo::app_settings {
namespace {

// Plain ASCII ranges keep the locale out of it; bytes of non-ASCII letters fail and cause quoting.
// The tilde is left out too, so a quoted path never has it expanded.
bool plainShellChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// Lays out one row per agent. Both blocks on the pane use the same object names, so a lookup by
// name finds one match in each.
QWidget* commandBlock(const QString& label, std::string_view keeper) {
  auto* block = new QWidget;
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 8, 0, 6);
  layout->setSpacing(8);
  auto* heading = new QLabel(label);
  heading->setFont(app_kit::kitFont(12, QFont::DemiBold));
  layout->addWidget(heading);
  for (const AgentCommand& c : agentCommands(keeper)) {
    auto* row = new QWidget;
    row->setObjectName(fromStd(c.agent));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* agent = colouredLine(fromStd(c.agent), kit::palette().secondaryText, 11);
    agent->setWordWrap(false);
    agent->setFixedWidth(78);
    auto* command = new QLabel(fromStd(c.command));
    command->setObjectName("agents.command." + fromStd(c.agent));
    command->setFont(app_kit::kitFont(11.5, QFont::Normal, true));
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command->setWordWrap(true);
    // The button's function keeps its own copy, because `c` belongs to a temporary list that is
    // gone when the loop ends.
    const QString text = fromStd(c.command);
    auto* copy = new app_kit::CopyButton("Copy", std::nullopt, [text] { return text; });
    copy->setFlat(true);
    copy->setObjectName("agents.copy." + fromStd(c.agent));
    line->addWidget(agent, 0, Qt::AlignTop);
    line->addWidget(command, 1, Qt::AlignTop);
    line->addWidget(copy, 0, Qt::AlignTop);
    layout->addWidget(row);
  }
  return block;
}

}  // namespace

std::string shellQuoted(std::string_view path) {
  // all_of() is true for an empty range, so the empty path is ruled out first. Returned bare, it
  // would vanish from the command line instead of being an empty argument.
  if (!path.empty() && std::all_of(path.begin(), path.end(), plainShellChar)) return std::string(path);
  std::string out = "'";
  for (char c : path) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped ' is added,
    // and a new quote is opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The keeper is pasted in unchanged, so a path with a blank would split into several words if the
// caller had not quoted it.
std::vector<AgentCommand> agentCommands(std::string_view keeper) {
  const std::string k(keeper);
  return {{"Claude Code", "claude mcp add --scope user tovrel -- " + k + " mcp"},
          {"Codex", "codex mcp add tovrel -- " + k + " mcp"},
          {"Any other", k + " page --help"}};
}

// The room between the Agents card's edges and its text.
constexpr int kCardRoom = 10;

// The returned widget has no parent, so the caller takes ownership.
QWidget* makeAgentsPane(const std::string& localKeeper) {
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* section = new FormSection("Pages for Agents");
  QLabel* intro = colouredLine(
      "An agent in a kept shell can open the page of a server it started beside its shell, read it, click and type in "
      "it, and see its console and a picture of it — on the page you see. Run one of these once in a shell where the "
      "agent runs.",
      kit::palette().secondaryText, 12);
  intro->setObjectName("agents.intro");
  // The card's rows have no room above and below of their own: these rows,
  // taller than one line, would touch its edges.
  intro->setContentsMargins(0, kCardRoom, 0, 8);
  section->addRow(intro);
  // Not passed through shellQuoted(): quotes would stop the remote shell from expanding the tilde.
  section->addRow(commandBlock("On a host whose shells are kept", kRemoteKeeper));
  QWidget* local = commandBlock("On this computer", shellQuoted(localKeeper));
  // This is the card's last row, so its bottom margin grows from the block's usual 6 to kCardRoom.
  local->layout()->setContentsMargins(0, 8, 0, kCardRoom);
  section->addRow(local);
  section->footer()->addWidget(colouredLine(
      "A host's agents can be kept off this device's pages in the host's menu. Nothing listens on a port: the commands "
      "come over the shell's own connection.",
      kit::palette().secondaryText, 11));
  layout->addWidget(section);
  return pane;
}

// The name object is held by reference and must outlive the pane.
DeviceNamePane::DeviceNamePane(session::DeviceName& name, QWidget* parent) : QWidget(parent), name_(name) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* section = new FormSection("This Device");
  field_ = new QLineEdit;
  field_->setObjectName("settings.deviceName");
  field_->setMinimumWidth(320);
  field_->setText(fromStd(name_.customName()));
  section->addLabelledRow("Name", field_);
  footer_ = colouredLine({}, kit::palette().secondaryText, 11);
  footer_->setObjectName("settings.deviceName.footer");
  section->footer()->addWidget(footer_);
  layout->addWidget(section);
  // textEdited() fires for the user's edits but not for setText(), so refresh() can fill the field
  // without writing the name again.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { name_.setCustomName(text.toStdString()); });
  subscription_ = name_.subscribe([this] { refresh(); });
  refresh();
}

void DeviceNamePane::refresh() {
  const QString machine = fromStd(name_.machineName());
  field_->setPlaceholderText(machine);
  // A change made elsewhere shows; the user's own typing (blanks at the ends
  // included) stays as typed.
  const QString custom = fromStd(name_.customName());
  // customName() returns the text as it was assigned, so while the user types the two are equal
  // and the field is left alone. An unneeded setText() would throw the cursor to the end at each
  // key.
  if (field_->text() != custom) field_->setText(custom);
  footer_->setText(QString::fromUtf8("What your other devices call this one when it holds a shell (“on ") +
                   fromStd(name_.name()) +
                   QString::fromUtf8("”), and the name on its key in hosts' authorized_keys. Empty: ") + machine + ".");
}

}  // namespace norvo::app_settings

#include "moc_device_panes.cpp"
