// Get Info and the search by name: each runs in a task of its own under its
// request id, streams its progress at most every 250 ms, and ends with one
// message that says `done`. CancelFileOp stops either.
#include "base/timer.h"
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/file_hosts.h"
#include "core/files/names.h"

namespace norvo::bus {
namespace {

using core::v1::CoreToApp;

constexpr const char* kIdRunning = "a request with this id is running";
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// Says when the next progress message may go.
class Pacer {
 public:
  // The clock starts when the pacer is made, so the first progress message also waits 250 ms. A
  // refused call leaves last_ alone, so refusals do not push the next message back.
  bool due() {
    const auto now = base::Clock::now();
    if (now - last_ < kProgressEvery) return false;
    last_ = now;
    return true;
  }

 private:
  base::Clock::time_point last_ = base::Clock::now();
};

}  // namespace

// Files the request under its id, then runs it in a task with the context filed for it. `refuse`
// is called only on the calling thread, before this returns, which is why a reference is enough
// for it while `run` is moved into the task. False means `refuse` has been called and `run` never
// will be.
bool Core::runFileRequest(std::uint64_t id, std::function<void(const base::Context&)> run,
                          const std::function<void(const std::string&)>& refuse) {
  auto [ctx, filed] = startRequest(id);
  if (!filed) {
    refuse(kIdRunning);
    return false;
  }
  auto started = startTask([this, id, ctx, run = std::move(run)] {
    run(ctx);
    // Comes after `run`, so the id stays taken until the request has sent its last message.
    endRequest(id);
  });
  if (!started) {
    // No task exists to end the request, so it is ended here; otherwise the id would go on
    // counting as running.
    endRequest(id);
    refuse(started.error().text());
    return false;
  }
  return true;
}

void Core::onGetInfo(const core::v1::GetInfo& message) {
  const std::uint64_t id = message.request_id();
  // Builds a message that ends the request: done is already set, and an empty text means no error.
  // The success path below starts from it too.
  auto answer = [id](const std::string& error) {
    CoreToApp out;
    auto* info = out.mutable_info();
    info->set_request_id(id);
    info->set_done(true);
    info->set_error(error);
    return out;
  };
  runFileRequest(
      id,
      [this, message, answer](const base::Context& ctx) {
        auto lease = filesOn(ctx, message.destination(), 0, true);
        if (!lease) return send(answer(openFailureText(lease.error())));
        auto info = lease->host->getInfo(message.path());
        if (!info) {
          lease->release();
          return send(answer(info.error().text()));
        }
        CoreToApp out = answer("");
        auto* reply = out.mutable_info();
        // Undoes the done that `answer` set, since a folder still has its contents to count.
        reply->set_done(false);
        *reply->mutable_entry() = entryMessage(info->entry);
        reply->set_owner(info->owner);
        reply->set_group(info->group);
        reply->set_changed(info->changed);
        // Files and links are finished in one message with the entry's own size. A link is not
        // followed into a count even when the entry is marked as a folder.
        if (!info->entry.folder || info->entry.link) {
          lease->release();
          reply->set_size(info->entry.size);
          reply->set_done(true);
          return send(out);
        }
        // Sent before the count so the app can show the entry while the totals are still growing.
        send(out);
        Pacer pacer;
        // Each progress message reuses `out`, so it repeats the entry's fields along with the
        // running totals rather than the difference since the last one.
        auto counted = lease->host->count(ctx, files::joinPath(info->entry.dir, info->entry.name),
                                          [&](std::int64_t size, std::int64_t items) {
                                            if (!pacer.due()) return;
                                            reply->set_size(size);
                                            reply->set_items(items);
                                            send(out);
                                          });
        lease->release();
        // The pacer may have held back the latest totals, so the final ones are always set here.
        reply->set_size(counted.size);
        reply->set_items(counted.items);
        reply->set_done(true);
        // A count cut short by cancelling ends with the totals it returned and no error; only
        // other failures are reported.
        if (!counted.status && !ctx.done()) reply->set_error(counted.status.error().text());
        send(out);
      },
      [this, answer](const std::string& error) { send(answer(error)); });
}

void Core::onSearchFiles(const core::v1::SearchFiles& message) {
  const std::uint64_t id = message.request_id();
  auto answer = [id](const std::string& error) {
    CoreToApp out;
    auto* found = out.mutable_found();
    found->set_request_id(id);
    found->set_done(true);
    found->set_error(error);
    return out;
  };
  runFileRequest(
      id,
      [this, message, id, answer](const base::Context& ctx) {
        // Nothing to look for needs no connection.
        if (files::fold(message.query()).empty()) return send(answer("nothing to search for"));
        auto lease = filesOn(ctx, message.destination(), 0, true);
        if (!lease) return send(answer(openFailureText(lease.error())));
        CoreToApp out;
        auto* found = out.mutable_found();
        found->set_request_id(id);
        Pacer pacer;
        auto searched = lease->host->search(ctx, message.path(), message.query(), message.hidden(),
                                            files::kSearchLimit, [&](std::vector<files::Entry> matches,
                                                                     std::int64_t folders) {
                                              // Matches pile up in `out` until the pacer lets a
                                              // message go, and are then cleared, so each match is
                                              // sent once. With batches of 3, 2 and 4 arriving at
                                              // 100, 200 and 300 ms, the first message goes at 300
                                              // ms with all 9.
                                              for (const auto& match : matches)
                                                *found->add_entries() = entryMessage(match);
                                              found->set_searched(folders);
                                              if (pacer.due()) {
                                                send(out);
                                                found->clear_entries();
                                              }
                                              return true;
                                            });
        lease->release();
        found->set_done(true);
        if (!searched) {
          // Reaching the limit comes back as an error known by its text, but is reported as a
          // limited result. A cancelled search sets neither field.
          if (searched.error().text() == files::kSearchLimited) {
            found->set_limited(true);
          } else if (!ctx.done()) {
            found->set_error(searched.error().text());
          }
        }
        // Also carries the matches gathered since the last progress message, even when the search
        // failed.
        send(out);
      },
      [this, answer](const std::string& error) { send(answer(error)); });
}

void Core::onCancelFileOp(const core::v1::CancelFileOp& message) { cancelRequest(fileOps_, message.request_id()); }

}  // namespace norvo::bus
