// The completions that wait for the core's replies, one table per reply kind,
// keyed on the request identifier the session gave the request.
//
// A completion is filed before its request leaves and is taken out before it
// is called, so it runs at most once; replies that come in several parts look
// their completion up and leave it until the last part. Nothing expires: when
// the core stops, failAll answers what is still filed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include <google/protobuf/message.h>

namespace norvo::session {

// The error every reply carries when its request cannot reach the core.
inline constexpr std::string_view kCoreNotRunning = "the core is not running";

// A reply of kind `Reply` for `requestID` that says `error`: its `error`
// text set and, for replies in parts, `done` set, so a caller ends its wait.
void fillFailedReply(google::protobuf::Message& reply, std::uint64_t requestID, std::string_view error);

template <class Reply>
Reply failedReply(std::uint64_t requestID, std::string_view error) {
  Reply reply;
  fillFailedReply(reply, requestID, error);
  return reply;
}

template <class Reply>
class ReplyTable {
 public:
  using Completion = std::function<void(const Reply&)>;

  void file(std::uint64_t id, Completion completion) { entries_[id] = std::move(completion); }

  // Removes the completion filed under the reply's identifier and calls it;
  // false when none was filed.
  bool takeOut(const Reply& reply) {
    auto it = entries_.find(reply.request_id());
    if (it == entries_.end()) return false;
    Completion completion = std::move(it->second);
    entries_.erase(it);
    if (completion) completion(reply);
    return true;
  }

  // Calls the completion filed under the reply's identifier and keeps it.
  bool lookUp(const Reply& reply) {
    auto it = entries_.find(reply.request_id());
    if (it == entries_.end()) return false;
    Completion completion = it->second;  // may file or take out entries
    if (completion) completion(reply);
    return true;
  }

  // Takes out every completion and answers it with `error`.
  void failAll(std::string_view error) {
    auto entries = std::exchange(entries_, {});
    for (auto& [id, completion] : entries)
      if (completion) completion(failedReply<Reply>(id, error));
  }

  bool contains(std::uint64_t id) const { return entries_.contains(id); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::uint64_t, Completion> entries_;
};

}  // namespace norvo::session
