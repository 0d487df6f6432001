// A program started with standard input, output or error closed would hand those descriptors to
// the first files it opens, and its messages and the filter's trace lines would land inside them.
#ifndef ORMELT_HOST_CLI_STANDARD_STREAMS_H
#define ORMELT_HOST_CLI_STANDARD_STREAMS_H

// Opens the null device in place of each of descriptors 0 to 2 that is closed. Called first.
void keep_standard_streams_open();

#endif
