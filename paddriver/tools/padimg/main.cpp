// padimg: the display-image pieces of the driver on the command line.
#include <iostream>
#include <string>
#include <vector>

#include "paddriver/tools/padimg.h"

int main(int argc, char** argv)
{
    return runPadimg(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
