// brimvale-helper: what the administrator script runs, as root, for each removal and Trash move.

#include <iostream>
#include <string>
#include <vector>

#include "clean/admin_helper.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return brimvale::AdminHelper::main(arguments, std::cout);
}
