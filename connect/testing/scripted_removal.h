// Tests only: a removal run's `remove` whose answers wait until the test
// gives them, oldest first, as the core's come later; it notes every host
// asked for (the destination's host) and the keys each request carried.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "connect/device_removal.h"

namespace norvo::connect::testing {

struct ScriptedRemoval {
  struct Call {
    std::vector<std::string> blobs;
    std::string host;
    std::function<void(const cv1::KeysRemoved&)> answer;
  };
  std::deque<Call> calls;          // not answered yet
  std::vector<std::string> asked;  // every host asked for, in order

  DeviceRemoval::Remove remove() {
    return [this](const std::vector<std::string>& blobs, const cv1::Destination& d, auto answer) {
      asked.push_back(d.host());
      calls.push_back({blobs, d.host(), std::move(answer)});
    };
  }
  // Answers the oldest request.
  void answer(const std::string& error, std::uint32_t removed) {
    ASSERT_FALSE(calls.empty());
    Call call = std::move(calls.front());
    calls.pop_front();
    cv1::KeysRemoved r;
    r.set_error(error);
    r.set_removed(removed);
    call.answer(r);
  }
};

}  // namespace norvo::connect::testing
