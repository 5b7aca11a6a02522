#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace norvo::base {

// Change notification for models confined to the main thread: views subscribe
// and keep the returned Subscription for as long as they want to hear; the
// model calls notify() after each real change. Subscribing or dropping a
// subscription from inside a handler is allowed: a handler added during a
// notify is first called on the next one, a handler dropped during a notify is
// not called again.
class Observable {
 public:
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        cancel();
        list_ = std::move(other.list_);
        id_ = other.id_;
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    // False once what it watches is gone (or it was cancelled): whatever it
    // watched may then not be read any more.
    bool live() const { return !list_.expired(); }

    void cancel() {
      if (auto list = list_.lock()) {
        for (auto& entry : *list) {
          if (entry.id == id_) entry.handler = nullptr;
        }
      }
      list_.reset();
    }

   private:
    friend class Observable;
    struct Entry {
      std::uint64_t id;
      std::function<void()> handler;
    };
    Subscription(std::weak_ptr<std::vector<Entry>> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}

    std::weak_ptr<std::vector<Entry>> list_;
    std::uint64_t id_ = 0;
  };

  Observable() = default;
  // Subscribers belong to this object, not to a copy of it.
  Observable(const Observable&) : Observable() {}
  Observable& operator=(const Observable&) { return *this; }

  [[nodiscard]] Subscription subscribe(std::function<void()> handler) {
    const std::uint64_t id = ++lastId_;
    entries_->push_back({id, std::move(handler)});
    return Subscription(entries_, id);
  }

  void notify() {
    // Entries may be added or cleared while handlers run; indexes stay valid
    // and the count taken here leaves newcomers for the next round.
    auto keep = entries_;
    ++depth_;
    const std::size_t count = keep->size();
    for (std::size_t i = 0; i < count; ++i) {
      if ((*keep)[i].handler) {
        auto handler = (*keep)[i].handler;  // the handler may drop itself
        handler();
      }
    }
    if (--depth_ == 0) compact();
  }

  std::size_t subscriberCount() const {
    std::size_t n = 0;
    for (const auto& entry : *entries_) n += entry.handler ? 1 : 0;
    return n;
  }

 protected:
  // For models that are Observables themselves: stores `value` and announces
  // it, unless the field held that value already.
  template <class T>
  void assign(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    notify();
  }

 private:
  void compact() {
    std::erase_if(*entries_, [](const Subscription::Entry& entry) { return !entry.handler; });
  }

  std::shared_ptr<std::vector<Subscription::Entry>> entries_ = std::make_shared<std::vector<Subscription::Entry>>();
  std::uint64_t lastId_ = 0;
  int depth_ = 0;
};

}  // namespace norvo::base
