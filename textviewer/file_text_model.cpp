/*
 * Reads a file in windows, decodes the bytes to UTF-16, has the text rendered by the build runner
 * and writes edits back. Requests go out through read and write; answers return to loaded, grown
 * or written, which update the state and, for text newly read, call build. Finished renderings
 * come back over the main queue and are applied by turn in applyFinished. endOffset_ and pending_
 * carry over between answers, so following resumes at the exact byte where the last one stopped.
 * Text is rendered once both it and a style are there, in either order.
 */
#include "textviewer/file_text_model.h"

#include <openssl/evp.h>

#include "textviewer/utf8_text.h"

namespace norvo::textviewer {
namespace {

// How many characters of a newly read text the syntax is detected from.
constexpr std::size_t kDetectCharacters = 200;

bool isUtf8Continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Gives the 32 raw digest bytes, not hex, or an empty string when hashing fails.
std::string sha256Of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// The first `characters` code points of `text`, as UTF-8.
std::string leadingCharactersAsUTF8(std::u16string_view text, std::size_t characters) {
  // Counts a surrogate pair as one character so the cut cannot split it: for "a😀b" and 2
  // characters, `end` goes 0, 1, 3.
  std::size_t end = 0;
  for (std::size_t n = 0; end < text.size() && n < characters; ++n) {
    const bool pair = text[end] >= 0xD800 && text[end] <= 0xDBFF && end + 1 < text.size();
    end += pair ? 2 : 1;
  }
  return encodeUTF8(text.substr(0, end));
}

// Ends request `id` of `table` as failed with `error` after kAnswerWait,
// unless it was answered by then; a late answer then finds no entry.
template <class Reply>
void answerLateAsFailed(platform::MainQueue& queue, const std::shared_ptr<session::TerminalSession>& session,
                        session::ReplyTable<Reply> session::TerminalSession::*table, std::uint64_t id,
                        std::string_view error) {
  // The timer is not cancelled by an answer, hence the check for the id when it fires. `error` is
  // captured as a view, so callers must pass text that outlives the wait, as the k...Unanswered
  // constants do.
  queue.postAfter(kAnswerWait, [weak = std::weak_ptr(session), table, id, error] {
    auto self = weak.lock();
    if (self && ((*self).*table).contains(id)) ((*self).*table).takeOut(session::failedReply<Reply>(id, error));
  });
}

}  // namespace

// The loop's closure shares state_, so clearing the model inside it both releases the model at
// once and tells the next tick to stop. A second call finds no state and does nothing.
void FileTextModel::FollowTask::cancel() {
  if (state_) state_->model.reset();
  state_.reset();
}

std::shared_ptr<FileTextModel> FileTextModel::make(FileTextItem item, std::shared_ptr<session::TerminalSession> session,
                                                   cv1::Destination destination, Options options) {
  return std::shared_ptr<FileTextModel>(
      new FileTextModel(std::move(item), std::move(session), std::move(destination), std::move(options)));
}

// syntax_ reads the member item_, not the moved-from parameter; that relies on item_ being
// declared before syntax_.
FileTextModel::FileTextModel(FileTextItem item, std::shared_ptr<session::TerminalSession> session,
                             cv1::Destination destination, Options options)
    : item_(std::move(item)), session_(std::move(session)), destination_(std::move(destination)),
      options_(std::move(options)), syntax_(FileSyntax::detect(item_.name, "")) {}

void FileTextModel::load(std::function<void(bool)> completion) {
  const std::int64_t offset = syntax_ == FileSyntax::log ? -kWindowBytes : 0;
  // Capturing `this` plainly is sound because read runs the closure while it holds a locked
  // pointer to the model.
  read(offset, [this, completion = std::move(completion)](const cv1::FileText& answer) { loaded(answer, completion); });
}

// loading_ stays true until a build is applied or the answer turns out to be an error or not text.
void FileTextModel::reload() {
  change(dirty_, false);
  change(loading_, true);
  load();
}

void FileTextModel::read(std::int64_t offset, std::function<void(const cv1::FileText&)> answer) {
  reading_ = true;
  // The closure runs only while the model lives, so `answer` may hold it plainly.
  auto done = [weak = weak_from_this(), answer = std::move(answer)](const cv1::FileText& reply) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before `answer` runs, because grown may start another read from inside it; clearing
    // afterwards would hide that read from followStep.
    self->reading_ = false;
    answer(reply);
  };
  const std::uint64_t id = session_->readFile(destination_, item_.path, offset, kWindowBytes, std::move(done));
  answerLateAsFailed(*options_.queue, session_, &session::TerminalSession::fileTexts, id, kReadUnanswered);
}

void FileTextModel::loaded(const cv1::FileText& answer, const std::function<void(bool)>& completion) {
  if (!answer.error().empty()) {
    change(loading_, false);
    change(problem_, std::optional<std::string>(answer.error()));
    if (completion) completion(true);
  } else if (answer.text()) {
    apply(answer);
    // The text is decoded but usually not yet rendered here: loading_ falls later, in takeBuild.
    if (completion) completion(true);
  } else {
    change(loading_, false);
    change(notText_, true);
    if (completion) completion(false);
  }
}

void FileTextModel::apply(const cv1::FileText& answer) {
  const std::string_view data = answer.data();
  // A window that begins inside a character starts at the next one.
  std::size_t skipped = 0;
  while (skipped < data.size() && isUtf8Continuation(static_cast<unsigned char>(data[skipped]))) ++skipped;
  SplitUTF8 split = splitUTF8(data.substr(skipped));
  pending_ = std::move(split.tail);

  change(startOffset_, answer.offset());
  // Counts raw bytes, including those skipped at the front and those held in pending_, so the next
  // follow read starts right after them.
  endOffset_ = answer.offset() + static_cast<std::int64_t>(data.size());
  change(size_, answer.size());
  change(cutStart_, answer.offset() > 0);
  change(cutEnd_, endOffset_ < size_);
  // These three describe the file as received and become the expectations that write sends.
  readSize_ = size_;
  readModified_ = answer.modified();
  readDigest_ = sha256Of(data);
  // The text's UTF-8 form is the bytes received exactly when nothing was
  // skipped, replaced or held back.
  change(editable_, !cutStart_ && !cutEnd_ && pending_.empty() && skipped == 0 && split.valid);
  change(dirty_, false);
  // A syntax found from the name is kept; the content is consulted just for plain. This must come
  // before split.text is moved away.
  if (syntax_ == FileSyntax::plain)
    change(syntax_, FileSyntax::detect(item_.name, leadingCharactersAsUTF8(split.text, kDetectCharacters)));
  shown_ = std::move(split.text);
  hasText_ = true;
  build(shown_, true);
}

SplitUTF8 FileTextModel::splitUTF8(std::string_view bytes) {
  std::size_t cut = bytes.size();
  const std::size_t lowest = bytes.size() >= 4 ? bytes.size() - 4 : 0;
  // Walks back over at most four bytes to the last lead byte. For "abc" E2 82 it skips 82 and
  // finds E2 at index 3, which needs 3 bytes where 2 remain, so the cut is 3 and the tail E2 82.
  // With AC added, 3 of 3 are there and nothing is cut.
  for (std::size_t i = bytes.size(); i > lowest; --i) {
    const auto b = static_cast<unsigned char>(bytes[i - 1]);
    if (isUtf8Continuation(b)) continue;
    const std::size_t needs = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (needs > bytes.size() - (i - 1)) cut = i - 1;
    break;
  }
  SplitUTF8 out;
  out.valid = appendUTF8(out.text, bytes.substr(0, cut));
  out.tail = std::string(bytes.substr(cut));
  return out;
}

void FileTextModel::build(std::u16string text, bool full) {
  if (!style_) return;
  // A piece is already part of shown_ when this runs, so its base is what lies before it: "€"
  // appended to "x\ny" gives 4 - 1 = 3, and shown_[2] is 'y', so it does not begin a line.
  const std::int64_t base = full ? 0 : static_cast<std::int64_t>(shown_.size() - text.size());
  const bool atLineStart = base == 0 || shown_[static_cast<std::size_t>(base) - 1] == u'\n';
  const std::uint64_t turn = nextBuild_++;
  // The closure takes copies of all it needs and leaves the model's fields alone, since it may run
  // on another thread. Every turn taken must post a result, or later builds would wait in
  // finished_.
  options_.runBuild([text = std::move(text), syntax = syntax_, style = *style_, base, atLineStart, full, turn,
                     weak = weak_from_this(), queue = options_.queue]() mutable {
    // Measured first, because make takes the text away.
    const auto units = static_cast<std::int64_t>(text.size());
    auto built = std::make_shared<const FileTextBuild>(FileTextBuild::make(std::move(text), syntax, style, base,
                                                                           atLineStart));
    queue->post([weak, built = std::move(built), full, turn, units] {
      auto self = weak.lock();
      if (!self) return;
      self->finished_[turn] = {built, full, units};
      self->applyFinished();
    });
  });
}

// If build 1 finishes before build 0, it waits in finished_; when 0 arrives, the loop applies 0
// and then 1. Applying 1 first would append to text not yet replaced.
void FileTextModel::applyFinished() {
  for (auto it = finished_.find(nextToApply_); it != finished_.end(); it = finished_.find(nextToApply_)) {
    Finished done = std::move(it->second);
    finished_.erase(it);
    ++nextToApply_;
    takeBuild(std::move(done.build), done.full, done.units);
  }
}

// A full build replaces the line starts and bumps generation_; a piece extends them and bumps
// appendGeneration_. appended_ holds just the newest piece. shownUnits_ counts rendered units, so
// it can lag behind shown_ while a build runs.
void FileTextModel::takeBuild(std::shared_ptr<const FileTextBuild> build, bool full, std::int64_t units) {
  change(loading_, false);
  if (full) {
    lineStarts_ = build->lineStarts;
    shownUnits_ = units;
    content_ = std::move(build);
    ++generation_;
  } else {
    lineStarts_.insert(lineStarts_.end(), build->lineStarts.begin(), build->lineStarts.end());
    shownUnits_ += units;
    appended_ = std::move(build);
    ++appendGeneration_;
  }
  // Needed besides change, since the fields above are assigned directly.
  notify();
}

void FileTextModel::setStyle(std::optional<FileTextStyle> style) {
  // Taken before change overwrites style_. The first style starts the build that was skipped while
  // there was none.
  const bool first = !style_ && style;
  change(style_, std::move(style));
  // A later change of style is the text body's to recolour.
  if (first && hasText_) build(shown_, true);
}

void FileTextModel::setFollowing(bool following) {
  change(following_, following);
  if (following) change(editing_, false);
}

void FileTextModel::setEditing(bool editing) {
  change(editing_, editing);
  if (editing) change(following_, false);
}

void FileTextModel::setDirty(bool dirty) { change(dirty_, dirty); }

FileTextModel::FollowTask FileTextModel::follow() {
  FollowTask task;
  task.state_ = std::make_shared<FollowTask::State>(FollowTask::State{shared_from_this()});
  struct Loop {
    static void next(const std::shared_ptr<platform::MainQueue>& queue, std::shared_ptr<FollowTask::State> state) {
      queue->postAfter(kFollowEvery, [queue, state = std::move(state)]() mutable {
        // This copy keeps the model alive through the step, even if an observer cancels the task
        // meanwhile.
        auto model = state->model;
        if (!model) return;  // cancelled
        model->followStep();
        // Queued again even when the step did nothing, so following can be switched on later
        // without a new task.
        next(queue, std::move(state));
      });
    }
  };
  Loop::next(options_.queue, task.state_);
  return task;
}

void FileTextModel::followStep() {
  if (!following_ || reading_ || !content_) return;
  const std::int64_t from = endOffset_;
  read(from, [this, from](const cv1::FileText& answer) { grown(answer, from); });
}

void FileTextModel::grown(const cv1::FileText& answer, std::int64_t from) {
  if (!answer.error().empty()) return;
  // Fewer bytes than already read means the file was truncated: 6 read and 4 now. Both cases drop
  // this answer and ask for the last window; if that fails, the old text stays.
  if (answer.size() < from || shownUnits_ > kShownUnitsCap) {
    read(-kWindowBytes, [this](const cv1::FileText& window) {
      if (window.error().empty() && window.text()) apply(window);
    });
    return;
  }
  const std::string_view data = answer.data();
  if (data.empty()) return;
  change(size_, answer.size());
  endOffset_ = answer.offset() + static_cast<std::int64_t>(data.size());
  change(cutEnd_, endOffset_ < size_);
  // The held bytes go in front: E2 82 pending plus AC decodes to "€". If the result is still
  // unfinished, there is no text to build.
  SplitUTF8 split = splitUTF8(pending_ + std::string(data));
  pending_ = std::move(split.tail);
  if (split.text.empty()) return;
  shown_ += split.text;
  build(std::move(split.text), false);
}

void FileTextModel::write(const std::u16string& text, bool force, std::function<void(const SaveResult&)> completion) {
  if (!editable_ || saving_) return;
  change(saving_, true);
  cv1::WriteFile message;
  *message.mutable_destination() = destination_;
  message.set_path(item_.path);
  message.set_data(encodeUTF8(text));
  message.set_expected_size(readSize_);
  message.set_expected_modified(readModified_);
  message.set_expected_digest(readDigest_);
  message.set_force(force);
  // Holds its own copy of the text, as the caller's reference may be gone when the answer comes.
  auto done = [weak = weak_from_this(), text, completion = std::move(completion)](const cv1::FileWritten& answer) {
    if (auto self = weak.lock()) self->written(answer, text, completion);
  };
  const std::uint64_t id = session_->writeFile(std::move(message), std::move(done));
  answerLateAsFailed(*options_.queue, session_, &session::TerminalSession::fileWrites, id, kSaveUnanswered);
}

void FileTextModel::written(const cv1::FileWritten& answer, const std::u16string& text,
                            const std::function<void(const SaveResult&)>& completion) {
  change(saving_, false);
  SaveResult result;
  if (!answer.error().empty()) {
    result = {SaveResult::Kind::failed, answer.error()};
  } else if (answer.changed()) {
    // Expectations and dirty_ stay as they were, so the same save without `force` is compared
    // against the same values again.
    result = {SaveResult::Kind::changed, {}};
  } else {
    readSize_ = answer.size();
    readModified_ = answer.modified();
    readDigest_ = answer.digest();
    change(size_, answer.size());
    shown_ = text;
    shownUnits_ = static_cast<std::int64_t>(text.size());
    // Following goes on after the saved bytes; a tail held from earlier no longer belongs in front
    // of them.
    endOffset_ = answer.size();
    pending_.clear();
    change(dirty_, false);
  }
  // Runs last, with saving_ already false, so a completion may start the next save.
  if (completion) completion(result);
}

}  // namespace norvo::textviewer
