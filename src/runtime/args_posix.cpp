// The command line on POSIX: the elements that the program's entry received.
#include "runtime/platform.h"

namespace tapetone {

int command_line_size(const EntryArguments& given) {
  return given.argc;
}

std::string command_line_element(const EntryArguments& given, int k) {
  return given.argv[k];
}

}  // namespace tapetone
