// FileTextModel: one text file on this computer or an SSH host that the
// user views, follows or edits.
//
// The model reads a window of at most 8 MiB through the core (ReadFile,
// answered by FileText), decodes it, has it rendered on the build pool,
// follows the file's growth every 2 seconds, and saves an edited text
// (WriteFile, answered by FileWritten) only while the file on the host is
// still what was read: same size, time and SHA-256.
//
// The model lives on the main thread. Every answer closure it files with the
// session and every build holds it weakly, so whatever arrives after the
// viewer closed and dropped it changes nothing. Builds apply strictly in the
// order they were started. A read or save the core never answers ends after
// kAnswerWait as if the core had failed it, so neither following nor saving
// waits for ever.
//
// Offsets into text count UTF-16 code units; only U+000A ends a line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/observable.h"
#include "norvo/core/v1/core.pb.h"
#include "platform/main_queue.h"
#include "session/terminal_session.h"
#include "textviewer/build_pool.h"
#include "textviewer/file_syntax.h"
#include "textviewer/file_text_build.h"

namespace norvo::textviewer {

namespace cv1 = ::norvo::core::v1;

// The most one read moves, and the most a save may hold.
inline constexpr std::int64_t kWindowBytes = 8'388'608;
// Past this many shown units, following shows the last window afresh.
inline constexpr std::int64_t kShownUnitsCap = 12'582'912;
inline constexpr std::chrono::seconds kFollowEvery{2};
// How long a read or a save waits for the core's answer.
inline constexpr std::chrono::seconds kAnswerWait{60};
inline constexpr std::string_view kReadUnanswered = "the host did not answer the read";
inline constexpr std::string_view kSaveUnanswered = "the host did not answer the save";

// The file a viewer shows: its path on its host and its name.
struct FileTextItem {
  std::string path;
  std::string name;
};

// UTF-8 bytes cut before an unfinished sequence at their end.
struct SplitUTF8 {
  std::u16string text;  // the bytes before the cut, decoded
  std::string tail;     // the unfinished sequence, 0 to 3 bytes
  bool valid = true;    // no sequence of `text` was replaced
};

// Where the model's work runs: the main queue its answers and builds come
// back through, and the runner of its renderings.
struct FileTextModelOptions {
  std::shared_ptr<platform::MainQueue> queue = platform::mainQueue();
  BuildRunner runBuild = runOnBuildPool;
};

class FileTextModel : public base::Observable, public std::enable_shared_from_this<FileTextModel> {
 public:
  using Options = FileTextModelOptions;

  struct SaveResult {
    enum class Kind { failed, saved, changed };
    Kind kind = Kind::saved;
    std::string error;  // the core's words, for failed
    friend bool operator==(const SaveResult&, const SaveResult&) = default;
  };

  // Stops following when dropped or cancelled; the loop holds the model until then.
  class FollowTask {
   public:
    FollowTask() = default;
    FollowTask(FollowTask&&) = default;
    FollowTask& operator=(FollowTask&& other) {
      cancel();
      state_ = std::move(other.state_);
      return *this;
    }
    ~FollowTask() { cancel(); }
    void cancel();

   private:
    friend class FileTextModel;
    struct State {
      std::shared_ptr<FileTextModel> model;
    };
    std::shared_ptr<State> state_;
  };

  // The model of `item` on `destination`; its syntax from the name alone.
  // Reads nothing.
  static std::shared_ptr<FileTextModel> make(FileTextItem item, std::shared_ptr<session::TerminalSession> session,
                                             cv1::Destination destination, Options options = {});

  // Reads the first window, or the last one for a log. `completion` hears
  // true when the viewer should show (text came, or `problem` says why not)
  // and false when the file is not text.
  void load(std::function<void(bool)> completion = {});
  // Reverts edits and reads the file again.
  void reload();
  // Saves `text` unless a save is under way or the text is not editable
  // (then nothing happens and `completion` is never called).
  void write(const std::u16string& text, bool force, std::function<void(const SaveResult&)> completion);
  // Starts the follow loop: every kFollowEvery, while `following` and no
  // read is under way, reads what the file grew by.
  [[nodiscard]] FollowTask follow();

  // The one request path for reading from `offset`.
  void read(std::int64_t offset, std::function<void(const cv1::FileText&)> answer);
  // Shows a window read from the file, replacing all that was shown.
  void apply(const cv1::FileText& answer);
  // Builds `text`: the whole shown text (`full`) or a piece just appended to it.
  void build(std::u16string text, bool full);
  void takeBuild(std::shared_ptr<const FileTextBuild> build, bool full, std::int64_t units);
  void grown(const cv1::FileText& answer, std::int64_t from);
  void written(const cv1::FileWritten& answer, const std::u16string& text,
               const std::function<void(const SaveResult&)>& completion);

  static SplitUTF8 splitUTF8(std::string_view bytes);

  // ---- Observed fields
  FileSyntax syntax() const { return syntax_; }
  const std::shared_ptr<const FileTextBuild>& content() const { return content_; }
  std::int64_t generation() const { return generation_; }
  const std::shared_ptr<const FileTextBuild>& appended() const { return appended_; }
  std::int64_t appendGeneration() const { return appendGeneration_; }
  std::int64_t startOffset() const { return startOffset_; }
  std::int64_t size() const { return size_; }
  bool cutStart() const { return cutStart_; }
  bool cutEnd() const { return cutEnd_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& problem() const { return problem_; }
  bool notText() const { return notText_; }
  bool following() const { return following_; }
  bool editable() const { return editable_; }
  bool editing() const { return editing_; }
  bool dirty() const { return dirty_; }
  bool saving() const { return saving_; }
  const std::optional<FileTextStyle>& style() const { return style_; }

  // Set by the views. Following and editing exclude each other.
  void setStyle(std::optional<FileTextStyle> style);
  void setFollowing(bool following);
  void setEditing(bool editing);
  void setDirty(bool dirty);
  void setLineStarts(std::vector<std::int64_t> starts) { lineStarts_ = std::move(starts); }

  // ---- Plain state
  const FileTextItem& item() const { return item_; }
  std::int64_t endOffset() const { return endOffset_; }
  const std::string& pending() const { return pending_; }
  const std::u16string& shown() const { return shown_; }
  std::int64_t shownUnits() const { return shownUnits_; }
  const std::vector<std::int64_t>& lineStarts() const { return lineStarts_; }
  bool reading() const { return reading_; }
  std::int64_t readSize() const { return readSize_; }
  std::int64_t readModified() const { return readModified_; }
  const std::string& readDigest() const { return readDigest_; }

 private:
  FileTextModel(FileTextItem item, std::shared_ptr<session::TerminalSession> session, cv1::Destination destination,
                Options options);

  template <class T>
  void change(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    notify();
  }
  void loaded(const cv1::FileText& answer, const std::function<void(bool)>& completion);
  void followStep();
  // Applies every finished build whose turn has come.
  void applyFinished();

  FileTextItem item_;
  std::shared_ptr<session::TerminalSession> session_;
  cv1::Destination destination_;
  Options options_;

  FileSyntax syntax_;
  std::shared_ptr<const FileTextBuild> content_;
  std::int64_t generation_ = 0;
  std::shared_ptr<const FileTextBuild> appended_;
  std::int64_t appendGeneration_ = 0;
  std::int64_t startOffset_ = 0;
  std::int64_t size_ = 0;
  bool cutStart_ = false;
  bool cutEnd_ = false;
  bool loading_ = true;
  std::optional<std::string> problem_;
  bool notText_ = false;
  bool following_ = false;
  bool editable_ = false;
  bool editing_ = false;
  bool dirty_ = false;
  bool saving_ = false;
  std::int64_t readSize_ = 0;
  std::int64_t readModified_ = 0;
  std::string readDigest_;
  std::optional<FileTextStyle> style_;
  std::int64_t endOffset_ = 0;
  std::string pending_;
  std::u16string shown_;
  std::int64_t shownUnits_ = 0;
  std::vector<std::int64_t> lineStarts_;
  bool reading_ = false;
  bool hasText_ = false;

  // Builds are numbered as they start and applied in that order.
  struct Finished {
    std::shared_ptr<const FileTextBuild> build;
    bool full;
    std::int64_t units;
  };
  std::uint64_t nextBuild_ = 0;
  std::uint64_t nextToApply_ = 0;
  std::map<std::uint64_t, Finished> finished_;
};

}  // namespace norvo::textviewer
