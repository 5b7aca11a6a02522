// The hooks a model offers the app's composition root, listed by the model
// itself in one place beside their declarations: each by name, whether it
// is set, and what it holds. The test of the started app reads every list,
// so a hook added to a model and left unwired fails it, with no second list
// to keep in step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace norvo::base {

struct HookState {
  std::string name;
  bool set = false;
  // What a std::function holds, to tell a default from the app's own; null
  // for a hook that is only set or not (a pointer, an optional).
  const std::type_info* held = nullptr;
};
using Hooks = std::vector<HookState>;

template <class F>
HookState hookOf(std::string name, const std::function<F>& hook) {
  return {std::move(name), static_cast<bool>(hook), &hook.target_type()};
}
template <class T>
HookState hookOf(std::string name, const std::shared_ptr<T>& hook) {
  return {std::move(name), hook != nullptr, nullptr};
}
template <class T>
HookState hookOf(std::string name, T* hook) {
  return {std::move(name), hook != nullptr, nullptr};
}
template <class T>
HookState hookOf(std::string name, const std::optional<T>& hook) {
  return {std::move(name), hook.has_value(), nullptr};
}

// `hooks` with each name behind `prefix` and a dot: a holder's list within another's.
inline Hooks prefixed(const std::string& prefix, Hooks hooks) {
  for (auto& hook : hooks) hook.name = prefix + "." + hook.name;
  return hooks;
}

// The names of the hooks of `wired` that still hold what the same holder
// held when made (`made`): unset, or the holder's own default.
inline std::vector<std::string> unwired(const Hooks& wired, const Hooks& made) {
  std::vector<std::string> out;
  for (const auto& hook : wired) {
    const HookState* fresh = nullptr;
    for (const auto& m : made)
      if (m.name == hook.name) fresh = &m;
    const bool asMade = fresh != nullptr && fresh->set && hook.held != nullptr && fresh->held != nullptr &&
                        *hook.held == *fresh->held;
    if (!hook.set || asMade) out.push_back(hook.name);
  }
  return out;
}

}  // namespace norvo::base
