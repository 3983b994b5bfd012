// Running a program as a child process from a test, and reading back what
// it wrote: for the tests that drive maxhost from outside (natively, or
// another build of it under an emulator).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace childprocess {

// Splits a setting such as MAXHOST_COMMAND into its words.
std::vector<std::string> splitWords(const std::string& text);

// One word for the shell, quoted so that nothing in it is interpreted.
std::string shellQuote(const std::string& word);

// Runs `words` (quoted) followed by `redirections` (shell syntax, e.g.
// "</dev/null 2>err"); returns the exit status, or -1 if it did not exit.
int run(const std::vector<std::string>& words, const std::string& redirections);

// The whole file (empty if missing).
std::string readFile(const std::filesystem::path& path);

// Raw little-endian 32-bit floats.
std::vector<float> floatsOf(const std::string& bytes);

}  // namespace childprocess
