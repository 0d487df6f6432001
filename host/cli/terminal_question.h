// A yes-or-no question to the person at the terminal, as FFmpeg asks before it replaces a file.
#ifndef ORMELT_HOST_CLI_TERMINAL_QUESTION_H
#define ORMELT_HOST_CLI_TERMINAL_QUESTION_H

#include <string>

// Standard input and standard error are both a terminal: someone can read a question and answer.
bool someone_can_answer();

// Writes `question` to standard error and reads one line from standard input: true for "y" or
// "yes" in any case, false for anything else, an end of input, or a request to stop the run
// (see interrupted()), which is noticed while waiting.
bool answer_is_yes(const std::string &question);

#endif
