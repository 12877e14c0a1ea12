// Ctrl-C: the first one asks the running command to end at its next safe
// point (a recording keeps what it has, a scan keeps the old channel file),
// a second one ends the program at once.
#pragma once

namespace marlinctl {

void catchInterrupt();
bool interrupted();

}  // namespace marlinctl
