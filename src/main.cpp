/*
 * Hands the command-line arguments to the driver, returning its exit status.
 */
#include "driver/run.h"

int main(int argc, char** argv) { return squashling::runDriver(argc, argv); }
