// Tests only: a FileTextModel fed by a core the test plays, with its builds
// run when the test says and its clock moved by the test.
#pragma once

#include <QApplication>

#include <string>

#include "session/testing/session_fixture.h"
#include "terminalkit/testing/resource_folder.h"
#include "textviewer/file_text_model.h"

namespace norvo::app_textviewer::testing {

namespace cv1 = ::norvo::core::v1;

class PlayedTextModel : public session::testing::SessionTest {
 protected:
  std::shared_ptr<textviewer::FileTextModel> makeModel(const std::string& name) {
    textviewer::FileTextModel::Options options;
    options.queue = queue_;
    options.runBuild = runner();
    return textviewer::FileTextModel::make({"/srv/" + name, name}, session_, sshTo("box"), std::move(options));
  }
  textviewer::BuildRunner runner() {
    return [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
  }
  // A theme whose palette entry i is 0x101000 + i, on a dark or light background.
  static terminalkit::TerminalTheme theme(bool dark) {
    terminalkit::TerminalTheme::Fields fields;
    fields.foreground = dark ? 0xEEEEEE : 0x111111;
    fields.background = dark ? 0x202020 : 0xFAFAFA;
    for (std::size_t i = 0; i < fields.ansi.size(); ++i) fields.ansi[i] = static_cast<terminalkit::Rgb>(0x101000 + i);
    return terminalkit::TerminalTheme(fields);
  }
  static textviewer::FileTextStyle style(bool dark = false, double size = 13) {
    return {theme(dark), terminalkit::TerminalFontChoice(), size};
  }
  // Runs the builds waiting for the pool, then what they posted back.
  void runBuilds() {
    for (auto& job : std::exchange(jobs_, {})) job();
    queue_->runPending();
  }
  void answerRead(const std::string& data, std::int64_t offset, std::int64_t size) {
    cv1::CoreToApp m;
    auto* t = m.mutable_file_text();
    t->set_request_id(sent_->of(cv1::AppToCore::kReadFile).back().read_file().request_id());
    t->set_data(data);
    t->set_offset(offset);
    t->set_size(size);
    t->set_modified(1'700'000'000);
    t->set_text(true);
    play(m);
  }
  // Answers the last save: written, or met a change on the host.
  void answerWrite(bool changed) {
    cv1::CoreToApp m;
    auto* w = m.mutable_file_written();
    w->set_request_id(sent_->of(cv1::AppToCore::kWriteFile).back().write_file().request_id());
    w->set_changed(changed);
    w->set_size(changed ? 0 : 3);
    w->set_modified(1'700'000'100);
    play(m);
  }
  bool lastWriteForced() const { return sent_->of(cv1::AppToCore::kWriteFile).back().write_file().force(); }
  // Loads `data` as the whole file (or a window of a file of `size`), styled and built.
  void loadInto(textviewer::FileTextModel& model, const std::string& data, std::int64_t offset = 0,
                std::int64_t size = -1) {
    if (!model.style()) model.setStyle(style());
    model.load();
    answerRead(data, offset, size < 0 ? static_cast<std::int64_t>(data.size()) : size);
    runBuilds();
    QApplication::processEvents();
  }

  std::vector<std::function<void()>> jobs_;
};

}  // namespace norvo::app_textviewer::testing
