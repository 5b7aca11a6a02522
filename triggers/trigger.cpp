/*
 * Supplies the built-in triggers and the editing rules of the book. Changes that add or alter a
 * trigger go through put(), which drops every trigger with that id, appends the new one and sorts
 * again, so ids stay unique from there on and the order holds. Deletions look the trigger up
 * first, because a built-in is treated differently from the user's own.
 */
#include "triggers/trigger.h"

#include <algorithm>
#include <chrono>

namespace norvo::triggers {

Time now() {
  using namespace std::chrono;
  // The constant is negative, so adding it moves the origin from 1970 to 2001: Unix second
  // 978307200 becomes 0.
  return duration<double>(system_clock::now().time_since_epoch()).count() + kUnixEpoch;
}

const std::vector<Trigger>& Trigger::builtIns() {
  static const std::vector<Trigger> list = [] {
    const struct {
      const char* id;
      const char* name;
      const char* pattern;
    } table[] = {
        {"default-cuda", "CUDA out of memory", R"(CUDA out of memory|torch\.OutOfMemoryError|CUDA error: out of memory)"},
        {"default-traceback", "Python traceback", R"(^Traceback \(most recent call last\):)"},
        {"default-killed", "Killed", "^Killed$|Out of memory: Killed process"},
        {"default-segfault", "Segmentation fault", "Segmentation fault|core dumped"},
    };
    std::vector<Trigger> out;
    // Each row is created one second after the one before, from -978307200 to -978307197, which
    // keeps table order through sort(). With equal times the ids would decide, and
    // "default-killed" would come before "default-traceback".
    Time created = kBuiltInDate;
    for (const auto& row : table)
      out.push_back({row.id, row.name, row.pattern, true, true, created++, kBuiltInDate});
    return out;
  }();
  return list;
}

std::string_view blanksTrimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Some other character exists by now, so the search from the end cannot fail. In "  a b " the
  // ends are 2 and 4, giving three characters.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Trigger::label() const {
  const std::string_view trimmed = blanksTrimmed(name);
  return std::string(trimmed.empty() ? std::string_view(pattern) : trimmed);
}

TriggerBook::TriggerBook(std::vector<Trigger> list) : triggers(std::move(list)) { sort(); }

void TriggerBook::sort() {
  std::stable_sort(triggers.begin(), triggers.end(), [](const Trigger& a, const Trigger& b) {
    if (a.created != b.created) return a.created < b.created;
    return a.id < b.id;  // UTF-8 bytes order as code points do
  });
}

const Trigger* TriggerBook::trigger(std::string_view id) const {
  auto it = std::find_if(triggers.begin(), triggers.end(), [&](const Trigger& t) { return t.id == id; });
  return it == triggers.end() ? nullptr : &*it;
}

std::vector<Trigger> TriggerBook::active() const {
  std::vector<Trigger> out;
  std::copy_if(triggers.begin(), triggers.end(), std::back_inserter(out), [](const Trigger& t) { return t.isActive(); });
  return out;
}

void TriggerBook::drop(std::string_view id) {
  std::erase_if(triggers, [&](const Trigger& t) { return t.id == id; });
}

void TriggerBook::put(Trigger trigger) {
  // The id belongs to the parameter, not to the list, so it outlives the erasing.
  drop(trigger.id);
  triggers.push_back(std::move(trigger));
  sort();
}

void TriggerBook::edit(Trigger trigger, Time at) {
  trigger.modified = at;
  put(std::move(trigger));
}

void TriggerBook::deleteTrigger(std::string_view id, Time at) {
  const Trigger* found = trigger(id);
  if (found == nullptr) return;
  if (!found->isBuiltIn()) return drop(id);
  // Copied before put(), whose erasing and appending would leave `found` dangling.
  Trigger off = *found;
  off.highlight = off.notify = false;
  off.modified = at;
  put(std::move(off));
}

void TriggerBook::remove(std::string_view id) {
  const Trigger* found = trigger(id);
  if (found == nullptr || found->isBuiltIn()) return;
  drop(id);
}

}  // namespace norvo::triggers
