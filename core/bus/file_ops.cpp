// FileOp: the one request through which the app changes files. Each runs in
// a task of its own under its request id, asks the app about taken names
// through NameTaken, and ends with exactly one FileOpDone.
#include "base/queue.h"
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/file_hosts.h"
#include "core/files/conflicts.h"

namespace norvo::bus {
namespace {

using core::v1::CoreToApp;
using core::v1::FileOp;

// An unset or unknown value falls through to kKeepBoth, so a request that names no known choice
// neither asks nor replaces.
files::Policy policyOf(FileOp::Conflict conflict) {
  switch (conflict) {
    case FileOp::CONFLICT_ASK: return files::Policy::kAsk;
    case FileOp::CONFLICT_REPLACE: return files::Policy::kReplace;
    case FileOp::CONFLICT_SKIP: return files::Policy::kSkip;
    default: return files::Policy::kKeepBoth;
  }
}

// The kinds for which change() reads paths[0] and nothing else of the list. Its count check relies
// on this, so a new kind that indexes paths belongs here too.
bool oneItemKind(int kind) {
  return kind == FileOp::KIND_NEW_FOLDER || kind == FileOp::KIND_RENAME || kind == FileOp::KIND_SET_MODE ||
         kind == FileOp::KIND_EXTRACT;
}

files::Changed failed(base::Error error) { return {{}, std::move(error)}; }

// The least time between two progress messages of one copy.
constexpr auto kProgressPacing = std::chrono::milliseconds(250);

}  // namespace

// The task takes its own copy of the message, because it may run after this handler has returned.
// Every outcome of the work, including a host that could not be opened, ends up in the one reply
// built here.
void Core::onFileOp(const FileOp& message) {
  const std::uint64_t id = message.request_id();
  runFileRequest(
      id,
      [this, message, id](const base::Context& ctx) {
        CoreToApp out;
        auto* done = out.mutable_file_op_done();
        done->set_request_id(id);
        OpResult result;
        if (auto lease = filesOn(ctx, message.destination(), 0, true); !lease) {
          result.changed.error = base::Error(openFailureText(lease.error()));
        } else {
          // With `to` set, destination() is only the source and copyBetween() opens the second
          // place itself. Otherwise the whole change happens on one host.
          if (message.has_to()) {
            result.changed = copyBetween(ctx, *lease->host, message);
          } else {
            result = change(ctx, *lease->host, message);
          }
          lease->release();
        }
        done->set_links_left_out(result.linksLeftOut);
        // Filled in whether or not there is an error, so a run that stopped halfway still tells
        // the app which items it had already changed.
        for (const auto& c : result.changed.changes) {
          auto* m = done->add_changes();
          m->set_from(c.from);
          m->set_to(c.to);
          m->set_moved(c.moved);
          m->set_replaced(c.replaced);
        }
        if (const auto& error = result.changed.error) {
          // A stop chosen at a name question counts as cancelled, and so does an error after this
          // request alone was cancelled. When the whole core is stopping, ctx_ is done as well and
          // the error text is sent instead. Work that finished without an error is never marked
          // cancelled, even if the cancel came in late.
          if (error->text() == files::kStoppedAtName || (ctx.done() && !ctx_.done())) {
            done->set_cancelled(true);
          } else {
            done->set_error(error->text());
          }
        }
        send(out);
      },
      [this, id](const std::string& error) {
        CoreToApp out;
        auto* done = out.mutable_file_op_done();
        done->set_request_id(id);
        done->set_error(error);
        send(out);
      });
}

Core::OpResult Core::change(const base::Context& ctx, files::Host& host, const FileOp& message) {
  const int kind = message.kind();
  // The switch below treats its default as KIND_EXTRACT, so this range check is what keeps unknown
  // numbers from being extracted. A kind added between the two bounds needs a case of its own.
  if (kind < FileOp::KIND_NEW_FOLDER || kind > FileOp::KIND_EXTRACT) return {failed(base::Error("no such change"))};
  if (oneItemKind(kind) && message.paths_size() != 1) return {failed(base::Error("one item is named at a time"))};
  const std::vector<std::string> paths(message.paths().begin(), message.paths().end());
  const std::vector<std::string> exact(message.exact().begin(), message.exact().end());
  const files::Policy policy = policyOf(message.conflict());
  // Building the question function sends nothing. Only putBack and place receive it, so the other
  // kinds never ask about a name.
  const files::Ask ask = askNameTaken(message.request_id());
  auto one = [](base::Result<files::Change> made) -> files::Changed {
    if (!made) return failed(made.error());
    return {{std::move(*made)}, std::nullopt};
  };
  switch (kind) {
    case FileOp::KIND_NEW_FOLDER: {
      auto made = host.newFolder(paths[0], message.target());
      if (!made) return {failed(made.error())};
      files::Change folder;
      folder.to = *made;
      return {one(std::move(folder))};
    }
    case FileOp::KIND_RENAME: {
      // Expanded first so that the reported `from` is the same path the rename acted on, not the
      // form the app sent.
      const std::string from = host.expand(paths[0]);
      auto renamed = host.renameItem(from, message.target());
      if (!renamed) return {failed(renamed.error())};
      files::Change moved;
      moved.from = from;
      moved.to = *renamed;
      moved.moved = true;
      return {one(std::move(moved))};
    }
    case FileOp::KIND_TRASH: return {host.trash(ctx, paths)};
    case FileOp::KIND_PUT_BACK: return {host.putBack(ctx, paths, exact, policy, ask)};
    case FileOp::KIND_DELETE: return {host.deleteForGood(ctx, paths)};
    case FileOp::KIND_EMPTY_TRASH: {
      auto emptied = host.emptyTrash(ctx);
      if (!emptied) return {failed(emptied.error())};
      // Success reports neither changes nor an error.
      return {};
    }
    case FileOp::KIND_SET_MODE: return {one(host.setMode(paths[0], message.mode()))};
    case FileOp::KIND_PLACE:
      if (!exact.empty()) return {failed(base::Error("a drop goes into a folder, not to exact places"))};
      return {host.place(ctx, paths, message.target(), files::PlaceKind::kPlace, policy, ask)};
    case FileOp::KIND_COPY:
    case FileOp::KIND_MOVE: {
      const bool move = kind == FileOp::KIND_MOVE;
      // Exact places bypass both the conflict policy and the question: placeExact is given
      // neither.
      if (!exact.empty()) return {host.placeExact(ctx, paths, exact, move)};
      return {host.place(ctx, paths, message.target(), move ? files::PlaceKind::kMove : files::PlaceKind::kCopy,
                         policy, ask)};
    }
    case FileOp::KIND_COMPRESS: {
      auto made = host.compress(ctx, paths, message.target());
      if (!made) return {failed(made.error())};
      return {one(std::move(*made))};
    }
    default: {
      auto unpacked = host.extract(ctx, paths[0]);
      if (!unpacked) return {failed(unpacked.error())};
      return {one(std::move(unpacked->change)), static_cast<std::uint32_t>(unpacked->linksLeftOut)};
    }
  }
}

// Runs while onFileOp still holds the lease on the source; the lease on the target is taken and
// released here.
files::Changed Core::copyBetween(const base::Context& ctx, files::Host& source, const FileOp& message) {
  if (message.kind() != FileOp::KIND_COPY && message.kind() != FileOp::KIND_PLACE)
    return failed(base::Error("between two places items are copied, never moved"));
  if (message.exact_size() > 0) return failed(base::Error("a copy to another place goes into a folder, not to exact places"));
  auto lease = filesOn(ctx, message.to(), 0, true);
  if (!lease) return failed(base::Error(openFailureText(lease.error())));
  const std::uint64_t id = message.request_id();
  // The first call always sends; then at most one a pacing interval, and
  // always the one that reaches the total.
  std::optional<base::Clock::time_point> last;
  auto progress = [&](std::int64_t done, std::int64_t total, const std::string& name) {
    const auto now = base::Clock::now();
    // `last` moves only when a message is sent. Calls at 0, 100 and 260 ms therefore send, drop
    // and send, since 260 is measured from 0 and not from the dropped call.
    if (last && now - *last < kProgressPacing && done != total) return;
    last = now;
    CoreToApp out;
    auto* p = out.mutable_file_op_progress();
    p->set_request_id(id);
    p->set_done_bytes(done);
    p->set_total_bytes(total);
    p->set_name(name);
    send(out);
  };
  const std::vector<std::string> paths(message.paths().begin(), message.paths().end());
  files::Changed copied = files::between(ctx, source, paths, *lease->host, message.target(),
                                         policyOf(message.conflict()), askNameTaken(id), progress);
  lease->release();
  return copied;
}

// The returned function blocks the request's task until onAnswerNameTaken() delivers an answer or
// ctx ends. Each question gets a fresh queue, so an answer to an earlier one cannot be taken for
// this one's.
files::Ask Core::askNameTaken(std::uint64_t id) {
  return [this, id](const base::Context& ctx, const files::Conflict& conflict) -> base::Result<files::Answer> {
    auto answers = std::make_shared<base::Queue<files::Answer>>(1);
    {
      // Filed before the question goes out: a quick answer would otherwise find no entry, be
      // dropped and leave the task waiting. The lock is not held while waiting, because the
      // answering handler needs it.
      std::lock_guard lock(mu_);
      nameTaken_[id] = answers;
    }
    CoreToApp out;
    auto* question = out.mutable_name_taken();
    question->set_request_id(id);
    *question->mutable_incoming() = entryMessage(conflict.incoming);
    *question->mutable_existing() = entryMessage(conflict.existing);
    question->set_folder(conflict.folder);
    question->set_remaining(static_cast<std::uint32_t>(conflict.remaining));
    send(out);
    auto answer = answers->pop(ctx);
    {
      std::lock_guard lock(mu_);
      // Erases only the queue this call filed, in case another question has since taken the same
      // id.
      if (auto it = nameTaken_.find(id); it != nameTaken_.end() && it->second == answers) nameTaken_.erase(it);
    }
    // No answer came, so the context's own error is passed on, or a plain cancellation if it has
    // none.
    if (!answer) return base::fail(ctx.err().value_or(base::Error(base::kContextCanceled)));
    return *answer;
  };
}

// An answer for an id with no open question is ignored.
void Core::onAnswerNameTaken(const core::v1::AnswerNameTaken& message) {
  std::shared_ptr<base::Queue<files::Answer>> waiting;
  {
    std::lock_guard lock(mu_);
    if (auto it = nameTaken_.find(message.request_id()); it != nameTaken_.end()) waiting = it->second;
  }
  if (!waiting) return;
  // The app numbers stop 4 and unspecified 0; both stop, as does anything unknown.
  const int number = message.choice();
  files::Answer answer{files::choiceOf(number), message.for_all()};
  // Pushed outside the lock. The shared pointer keeps the queue alive even if the asking task has
  // meanwhile given up and erased its entry.
  waiting->tryPush(answer);
}

}  // namespace norvo::bus
