// The tracker's side toward the desktop's notification centre: posting,
// withdrawing, taking pushes in, and what a click does.
#include <algorithm>

#include "attention/attention.h"
#include "hosts/uuid.h"

namespace norvo::attention {
namespace {

using CentreRequest = platform::Notifications::Request;
using CentreDelivered = platform::Notifications::Delivered;

// The state value that withdraw() looks for when onlyWaiting is set.
constexpr std::string_view kUserInfoBlocked = "blocked";

// A user information value that is a string, or none.
std::optional<std::string> userInfoText(const nlohmann::json& info, const char* key) {
  // On a value that is not a JSON object, find() gives end(), so malformed user information reads
  // as a missing key.
  auto it = info.find(key);
  if (it == info.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The terminal id that post() stored, or none. A negative number, a fraction or a numeric string
// does not count as an id.
std::optional<std::uint64_t> userInfoTerminal(const nlohmann::json& info) {
  auto it = info.find("terminal");
  if (it == info.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

// A non-empty hostRef is what tells a push from a local notification: post() never sets one, so
// its requests yield none here and add no notice. Missing keeper or state become empty strings.
std::optional<Attention::Pushed> Attention::pushedFrom(const CentreRequest& request, TimePoint at) {
  const auto hostRef = userInfoText(request.userInfo, "hostRef");
  if (!hostRef || hostRef->empty()) return std::nullopt;
  return Pushed{request.identifier,
                request.title,
                request.body,
                *hostRef,
                userInfoText(request.userInfo, "keeper").value_or(""),
                userInfoText(request.userInfo, "state").value_or(""),
                at};
}

void Attention::post(const std::string& title, const std::string& body, TerminalHandle& handle) {
  const std::string& keeper = handle.keeperID();
  CentreRequest request;
  // The identifier decides replacement in the centre: two posts for keeper k-1 both use
  // "keeper-k-1", so the later takes the earlier's place, while a shell without keeper gets a
  // fresh identifier per post.
  request.identifier = keeper.empty() ? hosts::Uuid::random().text() : "keeper-" + keeper;
  request.title = title;
  request.body = body;
  request.userInfo = {{"keeper", keeper}, {"terminal", handle.id()}, {"state", handle.attention().status.state()}};
  present(std::move(request));
}

// The server has no say before showing, so the app decides here what the
// system would have asked it: a shell in view is not shown.
void Attention::present(CentreRequest request) {
  const std::string keeper = userInfoText(request.userInfo, "keeper").value_or("");
  // Added before the view check, so that markRead() below also covers the notice of this very
  // push.
  if (auto pushed = pushedFrom(request, options_.now())) notices_.addPushed(*pushed);
  if (!keeper.empty()) {
    for (const auto& h : handles())
      if (h->keeperID() == keeper && isInView(*h)) {
        notices_.markRead(0, keeper);
        return;
      }
  }
  deliverAllowed(std::move(request));
}

// Sends the request on, drops it, or holds it until the one permission question is answered. A
// refusal holds for later requests too, since allowed_ then stays at no.
void Attention::deliverAllowed(CentreRequest request) {
  auto& centre = options_.notifications;
  if (!centre || allowed_ == Allowed::no) return;
  if (allowed_ == Allowed::yes) {
    centre->add(std::move(request));
    return;
  }
  // Queued before asking, so the answer finds this request in asking_ whenever it comes. A size
  // above 1 means an earlier request has already asked.
  asking_.push_back(std::move(request));
  if (asking_.size() > 1) return;  // the question is out already
  std::weak_ptr<int> alive = alive_;
  centre->authorize([this, alive](bool yes) {
    if (alive.expired()) return;
    allowed_ = yes ? Allowed::yes : Allowed::no;
    // Emptied whatever the answer is; after a no, the waiting requests are dropped.
    auto waiting = std::exchange(asking_, {});
    if (yes)
      for (auto& r : waiting) options_.notifications->add(std::move(r));
  });
}

// Marks the keeper's notices read and removes its notifications from the centre. onlyWaiting
// narrows just what is removed: the notices are marked read for the whole keeper either way. The
// removal happens in the callback, after this method may have returned.
void Attention::withdraw(const std::string& keeper, bool onlyWaiting) {
  if (keeper.empty()) return;
  if (!options_.notifications) {
    notices_.markRead(0, keeper);
    return;
  }
  std::weak_ptr<int> alive = alive_;
  options_.notifications->delivered([this, alive, keeper, onlyWaiting](std::vector<CentreDelivered> list) {
    // Checked before any use of this, which the callback captures as a bare pointer.
    if (alive.expired()) return;
    std::vector<std::string> kept;
    for (const CentreDelivered& d : list) {
      // A notification without a keeper compares unequal to the name and is skipped as well.
      if (userInfoText(d.request.userInfo, "keeper") != keeper) continue;
      if (onlyWaiting && userInfoText(d.request.userInfo, "state") != kUserInfoBlocked) continue;
      // Taken in before it is removed, as the centre's list will no longer offer it to refresh(),
      // and before markRead(), so its notice ends up read.
      if (auto pushed = pushedFrom(d.request, d.at)) notices_.addPushed(*pushed);
      kept.push_back(d.request.identifier);
    }
    notices_.markRead(0, keeper);
    if (!kept.empty()) options_.notifications->remove(std::move(kept));
  });
}

void Attention::refresh() {
  if (!options_.notifications) return;
  std::weak_ptr<int> alive = alive_;
  options_.notifications->delivered([this, alive](std::vector<CentreDelivered> list) {
    if (alive.expired()) return;
    for (const CentreDelivered& d : list)
      if (auto pushed = pushedFrom(d.request, d.at)) notices_.addPushed(*pushed);
  });
}

// Finds the pane by terminal id first, then by keeper, and only then falls back to opening the
// kept shell from its host. With no match and no host or keeper, the click does nothing more.
void Attention::clicked(const CentreDelivered& delivered) {
  const nlohmann::json& info = delivered.request.userInfo;
  const auto terminal = userInfoTerminal(info);
  const auto keeper = userInfoText(info, "keeper");
  const auto hostRef = userInfoText(info, "hostRef");
  if (auto pushed = pushedFrom(delivered.request, delivered.at)) notices_.addPushed(*pushed);
  // A local copy, so the iterators in found stay valid until show() is called.
  const auto list = handles();
  auto found = list.end();
  if (terminal) found = std::find_if(list.begin(), list.end(), [&](const auto& h) { return h->id() == *terminal; });
  // Reached when the id is missing, as in a push, or belongs to a closed terminal; another pane
  // may show the same kept shell.
  if (found == list.end() && keeper && !keeper->empty())
    found = std::find_if(list.begin(), list.end(), [&](const auto& h) { return h->keeperID() == *keeper; });
  if (found != list.end()) {
    show(**found);
    return;
  }
  // A shell that is not open here opens from its host, as the push named it.
  if (hostRef && !hostRef->empty() && keeper && !keeper->empty()) openKept(*hostRef, *keeper);
}

}  // namespace norvo::attention
