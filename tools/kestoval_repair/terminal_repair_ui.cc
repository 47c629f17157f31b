/*
 * Terminal side of a repair run: status lines and messages go to stdout, questions and the
 * download bar to stderr. Status text goes through line_, which prints by calling PrintLine. One
 * recursive mutex serialises output. A bar still on screen is ended with a newline before any line
 * or question, so the two never share a terminal row.
 */
#include "tools/kestoval_repair/terminal_repair_ui.h"

#include <unistd.h>

#include <cctype>
#include <iostream>

namespace kestoval::tool {

namespace {

constexpr int kBarWidth = 40;

}  // namespace

TerminalRepairUi::TerminalRepairUi(std::optional<bool> answer)
    : answer_(answer),
      bar_on_terminal_(isatty(STDERR_FILENO) == 1),
      line_([this](const std::string& text) { PrintLine(text); }) {}

void TerminalRepairUi::PrintLine(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(output_);
  EndBar();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void TerminalRepairUi::EndBar() {
  // Resetting last_permille_ makes the next bar draw even at the same value.
  if (!bar_shown_) return;
  std::fputc('\n', stderr);
  bar_shown_ = false;
  last_permille_ = -1;
}

void TerminalRepairUi::ShowStatus(const std::string& text, bool log) { line_.Show(text, log); }

std::string TerminalRepairUi::StatusText() { return line_.Text(); }

void TerminalRepairUi::Message(const std::string& text, const std::string&, Icon) {
  PrintLine(text);
}

bool TerminalRepairUi::AskOkCancel(const std::string& text, const std::string& title, Icon) {
  // A fixed answer wins. Without one, no terminal on stdin, end of input or any reply but y or yes
  // counts as no.
  if (answer_) return *answer_;
  if (isatty(STDIN_FILENO) != 1) return false;
  {
    std::lock_guard<std::recursive_mutex> hold(output_);
    EndBar();
    std::fprintf(stderr, "%s\n%s\n[y/N] ", title.c_str(), text.c_str());
    std::fflush(stderr);
  }
  std::string reply;
  if (!std::getline(std::cin, reply)) return false;
  for (char& c : reply) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return reply == "y" || reply == "yes";
}

void TerminalRepairUi::DownloadProgress(int32_t written, int32_t total) {
  if (!bar_on_terminal_) return;
  std::lock_guard<std::recursive_mutex> hold(output_);
  if (total <= 0) {
    std::fprintf(stderr, "\r%d bytes", written);
    bar_shown_ = true;
    return;
  }
  // Computed in 64 bits because 3,000,000 written bytes times 1000 would overflow int32. For 512
  // of 2048 bytes it gives 250, which draws 10 of 40 marks and " 25.0%".
  int permille = static_cast<int>(std::min<int64_t>(1000, int64_t{written} * 1000 / total));
  // One redraw per tenth of a percent keeps a large file from flooding the terminal.
  if (permille == last_permille_) return;
  last_permille_ = permille;
  int filled = permille * kBarWidth / 1000;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), ' ');
  std::fprintf(stderr, "\r[%s] %3d.%d%% %d/%d", bar.c_str(), permille / 10, permille % 10, written,
               total);
  std::fflush(stderr);
  bar_shown_ = true;
}

}  // namespace kestoval::tool
