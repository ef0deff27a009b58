/*
 * Hands the command line to Trelvo::main; a normal return exits with 0.
 */
#include "trelvo.h"

int main(int argc, char** argv) { Trelvo::main(argc, argv); }
