/*
 * Passes the process arguments through and returns the result as exit status.
 */
#include "shell/entry.hpp"

int main(int argc, char** argv) {
    return brimvale::Entry::main(argc, argv);
}
