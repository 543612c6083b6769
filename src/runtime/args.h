// The command-line arguments of the run, as the platform hands them over.
#pragma once

#include <string>

namespace tapetone {

// Keeps the arguments that the program's entry received. A platform that hands
// over its command line as one text reads that text instead.
void arguments_take(int argc, char** argv);

// The number of arguments after the program's name.
int argument_count();

// The text of argument 1 (the empty text when there is none).
std::string first_argument();

}  // namespace tapetone
