// How a run ends short of finishing. Ctrl-C, SIGTERM and SIGHUP (the terminal went away) ask it to
// stop, and so does SIGPIPE (whoever read standard output went away): long work checks for that
// between frames and unwinds, so that temporary output is removed on the way out. Asked again a
// second or more later, the process ends at once, and so does any other signal that ends a process,
// a crash in the filter included; each removes the temporary output first.
#ifndef ORMELT_HOST_CLI_INTERRUPT_H
#define ORMELT_HOST_CLI_INTERRUPT_H

#include <string>

// Installs the handlers. Called before the run opens any file.
void catch_interrupts();
bool interrupted();
// What asked the run to stop, for its last message: "interrupted", or why it was.
std::string interruption();

#endif
