// FileTransfer: one upload or download shown on a terminal, observed by the
// views that show its progress. Main thread only; a setter that stores a
// different value notifies once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/observable.h"

namespace norvo::session {

class FileTransfer : public base::Observable {
 public:
  struct Running {
    bool operator==(const Running&) const = default;
  };
  struct Done {
    std::string remotePath;
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  using State = std::variant<Running, Done, Failed, Cancelled>;

  FileTransfer(std::uint64_t id, std::string name, bool isUpload)
      : id_(id), name_(std::move(name)), isUpload_(isUpload) {}

  std::uint64_t id() const { return id_; }
  const std::string& name() const { return name_; }
  bool isUpload() const { return isUpload_; }
  std::int64_t done() const { return done_; }
  std::int64_t total() const { return total_; }
  const State& state() const { return state_; }
  // done / total capped at 1; none while the total is below 1.
  std::optional<double> fraction() const {
    if (total_ < 1) return std::nullopt;
    return std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_));
  }

  void setName(std::string name) { assign(name_, std::move(name)); }
  void setDone(std::int64_t done) { assign(done_, done); }
  void setTotal(std::int64_t total) { assign(total_, total); }
  void setState(State state) { assign(state_, std::move(state)); }

 private:
  const std::uint64_t id_;
  std::string name_;
  const bool isUpload_;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  State state_;
};

}  // namespace norvo::session
