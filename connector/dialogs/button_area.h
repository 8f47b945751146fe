#pragma once
// A button of the capture's dialog in capture coordinates: its action name
// ("OKAction", "CancelAction" or "EraseAction") and its rectangle, edges
// included.
#include <string>

struct ButtonArea {
    std::string action;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool contains(int x, int y) const { return left <= x && x <= right && top <= y && y <= bottom; }
};
