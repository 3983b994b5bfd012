// Child processes for the tests, through the shell.
#include "ChildProcess.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace childprocess {

std::vector<std::string> splitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string shellQuote(const std::string& word) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run(const std::vector<std::string>& words, const std::string& redirections) {
  std::string line;
  for (const auto& w : words) line += shellQuote(w) + " ";
  line += redirections;
  const int raw = system(line.c_str());
  // system() gives a wait status, not an exit code. A program the shell cannot find still counts
  // as an exit, with 127.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<float> floatsOf(const std::string& bytes) {
  // Integer division drops an incomplete last sample: 10 bytes give 2 floats.
  std::vector<float> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t bits = 0;
    // Going through unsigned char keeps bytes from 0x80 up from sign-extending over the others; 00
    // 00 80 3F gives 0x3F800000, which is 1.0f.
    for (int b = 0; b < 4; ++b) bits |= uint32_t(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
    memcpy(&out[i], &bits, 4);
  }
  return out;
}

}  // namespace childprocess
