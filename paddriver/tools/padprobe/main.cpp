// padprobe: a pad device object on the command line.
#include <iostream>
#include <string>
#include <vector>

#include "paddriver/tools/padprobe.h"

int main(int argc, char** argv)
{
    return runPadprobe(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
