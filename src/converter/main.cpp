// tapetone: converts a cassette program image into the WAV file of its tape signal.
#include "converter/driver.h"
#include "runtime/args.h"
#include "runtime/runtime_start.h"

int main(int argc, char** argv) {
  tapetone::runtime_start();
  tapetone::arguments_take(argc, argv);
  tapetone::TAPETONE();
}
