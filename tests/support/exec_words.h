#pragma once
// The words of a command line or an environment as execve takes them: the
// texts kept alive with a pointer to each and a null pointer after the last.

#include <string>
#include <utility>
#include <vector>

namespace quelt::testing {

class ExecWords {
  public:
    explicit ExecWords(std::vector<std::string> words) : words_(std::move(words)) {
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }
    ExecWords(const ExecWords&) = delete;
    ExecWords& operator=(const ExecWords&) = delete;

    char** get() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

}  // namespace quelt::testing
