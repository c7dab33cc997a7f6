#pragma once

// The arguments a program was started with, as the text of the DOS world. On
// POSIX they are argv as it stands; on Windows the command line is read in
// UTF-16 (the narrow argv would pass through the ANSI code page) and each
// argument is turned into CP437 bytes, as every text is there.

#include <string>
#include <vector>

namespace tav {

class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int argc() const { return static_cast<int>(texts_.size()); }
  // argv()[argc()] is null, as main's is.
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The host's half: the words of the command line as the host keeps them, made
// CP437 bytes (Windows); empty where main's argv is the command line (POSIX),
// or where none is to be had.
std::vector<std::string> host_command_line_words();

}  // namespace tav
