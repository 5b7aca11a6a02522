// One value describes every question and notice the app shows: an icon, a
// title, optional blocks of text, at most one entry and one check box, and a
// row of actions that carry their own answers. Whoever asks builds the value;
// a presenter draws it and ends it with exactly one call: one action's `run`
// or the content's `cancel`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/observable.h"
#include "hosts/uuid.h"
#include "kit/tile.h"

namespace norvo::kit {

struct DialogContent {
  enum class Tone { kNeutral, kTint, kError };

  // A short text, as a rule one character, on a square coloured by its tone.
  struct Glyph {
    std::string text;
    Tone tone = Tone::kNeutral;
  };
  using Icon = std::variant<TileLook, Glyph>;

  struct Detail {
    std::string key;
    std::string value;
    bool red = false;  // drawn in the danger colour
  };

  struct Field {
    enum class Content { kText, kPassword, kOneTimeCode };

    std::string label;
    bool secure = false;  // does not show what is typed
    bool mono = false;
    std::string initial;
    std::string prompt;
    std::optional<Content> content;
    // How many bytes of `initial`, from its start, come selected; the whole
    // text when unset.
    std::optional<std::size_t> selected;

    // What autofill is offered: the content when set, else a password for a
    // secure entry and plain text otherwise.
    Content autofill() const { return content.value_or(secure ? Content::kPassword : Content::kText); }
  };

  // Shared between the dialog, which sets it as the user ticks, and the
  // asker's action closures, which read it.
  struct CheckBox {
    bool on = false;
  };
  struct Check {
    std::string label;
    std::shared_ptr<CheckBox> box = std::make_shared<CheckBox>();
  };

  struct Action {
    enum class Kind { kPrimary, kSecondary, kDestructiveFill, kDestructiveText };

    std::string title;
    Kind kind = Kind::kPrimary;
    std::function<void(const std::string& text)> run;  // receives the entry's text
  };

  // Icon, title and actions make a dialog; the other blocks are set as needed.
  DialogContent(Icon icon, std::string title, std::vector<Action> actions = {})
      : icon(std::move(icon)), title(std::move(title)), actions(std::move(actions)) {}

  hosts::Uuid id = hosts::Uuid::random();  // two contents are one dialog when their ids match
  Icon icon;
  std::string title;
  std::string kicker;
  std::vector<std::string> paragraphs;
  std::string quote;
  std::vector<Detail> details;
  std::optional<Field> field;
  std::optional<Check> check;
  std::vector<Action> actions;  // left to right; the last is the default
  std::string foot;
  std::function<void()> cancel = [] {};

  // The text an action receives when the user leaves the entry untouched.
  std::string initialText() const { return field ? field->initial : std::string(); }
};

// The dialog an asking view wants shown: empty, or one content. Presenters
// observe it; they hear of a change only when the id it holds changes.
class DialogItem : public base::Observable {
 public:
  const std::optional<DialogContent>& get() const { return content_; }

  void set(DialogContent content);
  void clear();
  // Empties the item if it still holds the dialog `id`; a newer one stays.
  void clearIf(const hosts::Uuid& id);

 private:
  std::optional<DialogContent> content_;
};

}  // namespace norvo::kit
