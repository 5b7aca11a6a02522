// The command list of TerminalModel, rebuilt from the lines' marks in one
// pass and cached until the next applied frame.
#include <cassert>

#include "terminalkit/terminal_model.h"

namespace norvo::terminalkit {
namespace {

// The walk over the marked lines: at most one command is open at a time.
class CommandBuilder {
 public:
  void visit(std::int64_t line, const TerminalMark& mark) {
    const bool outputUsed = joinOutput(line, mark);
    endOpen(line, mark);
    if (mark.prompt) startPrompt(line);
    if (mark.output && !outputUsed) outputWithoutJoining(line, mark);
  }

  std::vector<TerminalCommand> finish(std::int64_t lineCount) {
    if (isOpen_) {
      if (open_.outputStart && !open_.outputEnd) open_.outputEnd = TerminalPosition{lineCount, 0};
      close();
    }
    return std::move(done_);
  }

 private:
  // Output joins the open command that has none yet.
  bool joinOutput(std::int64_t line, const TerminalMark& mark) {
    if (!mark.output || !isOpen_ || open_.outputStart) return false;
    open_.outputStart = TerminalPosition{line, mark.outputColumn};
    open_.command = mark.command;
    return true;
  }

  // An end closes the open command whose output started; any other end is ignored.
  void endOpen(std::int64_t line, const TerminalMark& mark) {
    if (!mark.end || !isOpen_ || !open_.outputStart || open_.end) return;
    open_.outputEnd = TerminalPosition{line, mark.end->column};
    open_.end = mark.end;
    close();
  }

  // A prompt closes a command still running, at column 0 of the prompt line.
  void startPrompt(std::int64_t line) {
    if (isOpen_) {
      if (open_.outputStart && !open_.outputEnd) open_.outputEnd = TerminalPosition{line, 0};
      close();
    }
    open(TerminalCommand(line));
  }

  void outputWithoutJoining(std::int64_t line, const TerminalMark& mark) {
    if (!isOpen_) open(TerminalCommand());
    if (!open_.outputStart) {
      open_.outputStart = TerminalPosition{line, mark.outputColumn};
      open_.command = mark.command;
    }
    if (mark.end && !open_.end) {
      open_.outputEnd = TerminalPosition{line, mark.end->column};
      open_.end = mark.end;
      close();
    }
  }

  void open(TerminalCommand command) {
    open_ = std::move(command);
    isOpen_ = true;
  }

  void close() {
    done_.push_back(std::move(open_));
    isOpen_ = false;
  }

  // The open command, meaningful while isOpen_. (An optional here sets off
  // g++ 12's false "may be used uninitialized" warning.)
  TerminalCommand open_;
  bool isOpen_ = false;
  std::vector<TerminalCommand> done_;
};

}  // namespace

std::vector<TerminalCommand> TerminalModel::buildCommands() const {
  CommandBuilder builder;
  const std::int64_t count = lineCount();
  for (std::int64_t i = 0; i < count; ++i) {
    if (const TerminalMark* m = mark(i)) builder.visit(i, *m);
  }
  return builder.finish(count);
}

const std::vector<TerminalCommand>& TerminalModel::commands() const {
  if (!commandsCache_) commandsCache_ = buildCommands();
  return *commandsCache_;
}

std::vector<std::int64_t> TerminalModel::promptRows() const {
  std::vector<std::int64_t> rows;
  for (const TerminalCommand& c : commands())
    if (c.prompt) rows.push_back(*c.prompt);
  return rows;
}

std::optional<TerminalCommand> TerminalModel::command(std::int64_t row) const {
  const std::vector<TerminalCommand>& list = commands();
  std::size_t lo = 0;
  std::size_t hi = list.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (row < list[mid].row()) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == 0) return std::nullopt;
  return list[lo - 1];
}

std::optional<TerminalCommand> TerminalModel::lastCommand() const {
  assert(!queue_ || queue_->onMainThread());
  const std::vector<TerminalCommand>& list = commands();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->outputStart) return *it;
  return std::nullopt;
}

std::optional<std::string> TerminalModel::outputText(const TerminalCommand& command) const {
  if (!command.outputStart || !command.outputEnd || !(*command.outputStart < *command.outputEnd)) return std::nullopt;
  std::string out = text(*command.outputStart, *command.outputEnd);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace norvo::terminalkit
