// The library's exported names with their ordinals: exactly these 33
// functions, none of the names the pad access layer looks up in vain.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>

namespace {

// The ordinal is compared with the entry's place in the table; the library is asked for names
// alone.
struct Export {
    int ordinal;
    const char* name;
};

// Entries must stay in ascending order without gaps, because the test counts from 1 alongside
// them.
const Export kExports[] = {
    {1, "WTUConnect"},         {2, "WTUDisconnect"},          {3, "WTUGetDeviceSpecifier"},
    {4, "WTUGetLcdSize"},      {5, "WTUReleaseA"},            {6, "WTUSetBackgroundImage"},
    {7, "WTUSetFlags"},        {8, "WTUSetInkVisible"},       {9, "MWTClose"},
    {10, "MWTGetA"},           {11, "MWTInfoA"},              {12, "MWTOpenA"},
    {13, "MWTOverlap"},        {14, "MWTPacketsGet"},         {15, "MWTQueueSizeSet"},
    {16, "MWTUConnect"},       {17, "MWTUDisconnect"},        {18, "MWTUGetDeviceSpecifier"},
    {19, "MWTUGetLcdSize"},    {20, "MWTUReleaseA"},          {21, "MWTUSetBackgroundImage"},
    {22, "MWTUSetFlags"},      {23, "MWTUSetInkVisible"},     {24, "MWTUStartSession"},
    {25, "WTClose"},           {26, "WTGetA"},                {27, "WTInfoA"},
    {28, "WTOpenA"},           {29, "WTOverlap"},             {30, "WTPacketsGet"},
    {31, "WTQueueSizeSet"},    {32, "WTUDeviceList"},         {33, "WTUFreeList"},
};

const char* const kNotExported[] = {"WTUSetBackground",      "MWTUSetBackground",      "WTUAddVirtualButton",
                                    "MWTUAddVirtualButton",  "WTUClearVirtualButton",  "MWTUClearVirtualButton",
                                    "MWTUStartSession2"};

// Each symbol becomes its nm type letter, a space and its name. If nm cannot be started the set is
// empty, which fails the comparison instead of passing unnoticed.
std::set<std::string> definedDynamicSymbols()
{
    std::set<std::string> names;
    // Imported symbols have no address and would break the three-field parse, so nm leaves them
    // out.
    const std::string command = std::string("nm -D --defined-only '") + TOLVANE_LIBRARY + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return names;
    }
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        char address[64];
        char type[8];
        char name[400];
        // Each width is one less than its buffer, which leaves room for the terminating zero.
        if (sscanf(line, "%63s %7s %399s", address, type, name) == 3) {
            names.insert(std::string(type) + " " + name);
        }
    }
    pclose(pipe);
    return names;
}

// Comparing whole sets catches a surplus export as well as a missing one. A name exported as data
// or as a weak symbol fails too, since its letter is not T.
TEST(TolvaneExports, ExactlyTheThirtyThreeFunctions)
{
    std::set<std::string> expected;
    int ordinal = 1;
    for (const Export& e : kExports) {
        EXPECT_EQ(ordinal++, e.ordinal);
        expected.insert(std::string("T ") + e.name);
    }
    EXPECT_EQ(expected, definedDynamicSymbols());
}

TEST(TolvaneExports, LoadsAndResolvesEveryExportButNoneOfTheOthers)
{
    // Resolving everything at load makes an unresolved function fail here and not at its first
    // call.
    void* module = dlopen(TOLVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    for (const Export& e : kExports) {
        EXPECT_NE(nullptr, dlsym(module, e.name)) << e.name;
    }
    for (const char* name : kNotExported) {
        // dlsym also searches the library's dependencies, so none of them may supply these names
        // either.
        EXPECT_EQ(nullptr, dlsym(module, name)) << name;
    }
    dlclose(module);
}

}  // namespace
