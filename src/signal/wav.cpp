/*
 * Takes the output buffer and writes its used part to a file; failure_test() follows the
 * allocation, the creation, the write and the close.
 */
#include "signal/wav.h"

#include "runtime/failure.h"
#include "runtime/files.h"
#include "runtime/memory.h"

namespace tapetone {

namespace {

FileVar FO;

}  // namespace

void BUF_INIT() {
  if (BUF != nullptr) return;
  BUF = take_memory(BUF_SIZE);
  failure_test();
}

void WAVWRITE(std::string_view path) {
  assign_file(FO, path);
  create_for_writing(FO);
  failure_test();
  block_write(FO, BUF, I);
  failure_test();
  close_file(FO);
  failure_test();
}

}  // namespace tapetone
