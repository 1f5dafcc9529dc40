/*
 * Hands the arguments over unchanged; RunCommand's result becomes the exit status.
 */
#include "command.h"

int main(int argc, char* argv[]) { return RunCommand(argc, argv); }
