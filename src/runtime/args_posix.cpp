#include "runtime/args.h"

namespace tapetone {

namespace {
int count = 0;
char** values = nullptr;
}  // namespace

void arguments_take(int argc, char** argv) {
  count = argc;
  values = argv;
}

int argument_count() {
  return count > 1 ? count - 1 : 0;
}

std::string first_argument() {
  return argument_count() >= 1 ? std::string(values[1]) : std::string();
}

}  // namespace tapetone
