// Ctrl-C and SIGTERM as a request to stop: long work checks for it between frames and unwinds, so
// that temporary output is removed on the way out.
#ifndef ORMELT_HOST_INTERRUPT_H
#define ORMELT_HOST_INTERRUPT_H

// From here on, SIGINT and SIGTERM only set the flag that interrupted() reads.
void catch_interrupts();
bool interrupted();

#endif
