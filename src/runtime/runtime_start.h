// The start of a run: what has to be in place before the program's first statement.
#pragma once

namespace tapetone {

// Makes the run's failures take the path of the failure test from the first
// statement on: a closed standard stream gets a placeholder that no file of the
// run can take and that fails every write, a closed pipe or a file size limit
// becomes an I/O result instead of a signal, and exhausted memory a failure report.
void runtime_start();

}  // namespace tapetone
