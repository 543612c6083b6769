// Ctrl-C keeps what was heard. The first SIGINT or SIGTERM asks the run to end
// the recording where it is: interrupted() turns true, every source's read
// gives 0 (the end) from then on, and the run finishes the block being read as
// cut off, writes every image and prints the summary. A second one, or a
// SIGHUP, ends the run at once as the signal would have, leaving no temporary
// file.
#pragma once

namespace tapetone::decode {

// Takes SIGINT, SIGTERM and SIGHUP over, unless they are ignored (as in a
// command started in the background).
void interrupt_install();

// True once the first SIGINT or SIGTERM has come; safe in any thread.
bool interrupted();

}  // namespace tapetone::decode
