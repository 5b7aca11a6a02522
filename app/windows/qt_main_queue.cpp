#include "app/windows/qt_main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <chrono>

namespace norvo::app_windows {

QtMainQueue::QtMainQueue() : receiver_(new QObject()), main_(std::this_thread::get_id()) {}

QtMainQueue::~QtMainQueue() { receiver_->deleteLater(); }

void QtMainQueue::post(std::function<void()> fn) {
  // A queued call runs later even when posted from the main thread itself.
  QMetaObject::invokeMethod(receiver_, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

void QtMainQueue::postAfter(Clock::duration delay, std::function<void()> fn) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
  QObject* receiver = receiver_;
  // Timers belong to the main thread: the timer is started from there.
  post([receiver, ms, fn = std::move(fn)]() mutable {
    QTimer::singleShot(ms, receiver, [fn = std::move(fn)] { fn(); });
  });
}

bool QtMainQueue::onMainThread() const { return std::this_thread::get_id() == main_; }

}  // namespace norvo::app_windows
