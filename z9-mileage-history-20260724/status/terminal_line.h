#pragma once
// One line of a terminal redrawn in place, as progress meters keep it: each
// show() goes back to the start of the line, writes the text and clears what
// is left of the text before; erase() leaves the line empty with the cursor
// at its start, so that what the program writes next looks as if the line
// had never been there.

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

class TerminalLine {
 public:
  // Borrows `fd`, which must be a terminal.
  explicit TerminalLine(int fd) : fd_(fd) {}
  TerminalLine(const TerminalLine&) = delete;
  TerminalLine& operator=(const TerminalLine&) = delete;

  // Columns of the terminal; 80 when it does not say.
  [[nodiscard]] std::size_t width() const;

  // Draws `text`, which must be shorter than the width and hold no control
  // character. Writes nothing when the text is already shown or the process
  // is in the background of its terminal. After a failed write the line
  // stays silent for good.
  void show(std::string_view text);

  // Clears the line if anything is shown.
  void erase();

  // Leaves what is shown on the terminal and moves below it, so that what
  // the program writes next comes under it.
  void keep();

  // erase() for a signal handler: only write(2), no memory.
  void eraseFromSignal() const;

 private:
  [[nodiscard]] bool writeAll(std::string_view bytes) const;

  int fd_;
  volatile std::sig_atomic_t shown_ = 0;
  bool failed_ = false;
  std::string drawn_;
};
