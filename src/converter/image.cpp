/*
 * Loads the input file into the shared image buffer, testing for failure after the open, read and
 * close.
 */
#include "converter/image.h"

#include "runtime/failure.h"
#include "runtime/files.h"

namespace tapetone {

namespace {
FileVar FI;
}  // namespace

void LOADBIN(std::string_view path) {
  assign_file(FI, path);
  open_for_reading(FI);
  failure_test();
  int32_t got = 0;
  block_read(FI, BIN, BIN_SIZE, got);
  failure_test();
  close_file(FI);
  failure_test();
}

}  // namespace tapetone
