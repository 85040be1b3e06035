#pragma once
// The command line: the help request on the first parameter, and the options.

#include <string>
#include <vector>

#include "base/text.h"
#include "run/state.h"

namespace quelt::run {

// Splits the words that the host passed into the program's parameters: every
// character of code 32 or below separates parameters.
std::vector<Text> SplitParameters(const std::vector<std::string>& words);

// True when parameter 1 begins with "/?" or "-?".
bool IsHelpRequest(const std::vector<Text>& parameters);

// Sets the options from all parameters, on top of the defaults already in `options`.
void ParseOptions(const std::vector<Text>& parameters, RunOptions& options);

}  // namespace quelt::run
