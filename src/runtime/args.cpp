/*
 * Keeps the entry's arguments and answers queries through the platform's command-line calls,
 * leaving out element 0, the program's name.
 */
#include "runtime/args.h"

#include "runtime/platform.h"

namespace tapetone {

namespace {
EntryArguments given;
}  // namespace

void arguments_take(int argc, char** argv) {
  given = {argc, argv};
}

int argument_count() {
  const int size = command_line_size(given);
  return size > 1 ? size - 1 : 0;
}

std::string first_argument() {
  return argument_count() >= 1 ? command_line_element(given, 1) : std::string();
}

}  // namespace tapetone
