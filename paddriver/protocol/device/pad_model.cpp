/*
 * Turns a pad's name into a model number by its place in a table.
 */
#include "paddriver/protocol/device/pad_model.h"

int decodeModelName(const std::string& name)
{
    static const char* const kNames[] = {"STU-300", "STU-430", "STU-500", "STU-520", "STU-530", "STU-540"};
    if (name.size() < 7) {
        return 0;
    }
    for (int i = 0; i < 6; ++i) {
        // Anything after the seventh character is ignored: "STU-430A" matches at index 1 and gives
        // 2.
        if (name.compare(0, 7, kNames[i]) == 0) {
            return i + 1;
        }
    }
    return 0;
}
