/*
 * Matches the physical size of a pen display against the desktop's monitors and stores the chosen
 * monitor's rectangle in the capabilities record. CheckFullScreenConfiguration collects the
 * monitors through enumerateMonitors and takes the forced index when it is in range. Otherwise it
 * makes two passes: the first finds the smallest size error, the second applies the monitors that
 * have it. The record changes only through apply, so a run without a match leaves its LCD size and
 * offset as they were.
 */
#include "padaccess/wintab/monitor_configuration.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/windows/display.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

const char kCheck[] = "CheckFullScreenConfiguration";

std::string displayText(const MonitorSetting& m)
{
    char text[2048];
    std::snprintf(text, sizeof text,
                  "MonitorSetting: Device %s, Phys %d * %d[mm], Log %d * %d[px], Log Offset %d * %d[px]",
                  m.device.c_str(), m.widthMm, m.heightMm, m.width, m.height, m.left, m.top);
    return text;
}

// A monitor that reports its physical size (and whose sizes cannot add up
// to a division by zero).
bool measured(const MonitorSetting& m)
{
    // The sum is tested as well because sizes such as 50 and -50 are both nonzero yet add up to 0,
    // the divisor in sizeError.
    return m.widthMm != 0 && m.heightMm != 0 && m.widthMm + m.heightMm != 0;
}

// The size error in percent (integer arithmetic, truncating towards zero).
int sizeError(int w, int h, const MonitorSetting& m)
{
    // Only the sums of width and height are compared, so a display turned by 90 degrees matches
    // too. A pad of 271 * 204 against a monitor of 271 * 203 gives 1 * 100 / 474 = 0.
    return (h + w - m.heightMm - m.widthMm) * 100 / (m.widthMm + m.heightMm);
}

void apply(KVTabletCapabilities* capabilities, MonitorSetting* m, int minX, int minY)
{
    // Only the primary monitor is shifted: at left 0 with a neighbour at -1024 it gets offset
    // -1024. Other monitors keep their own coordinates. The shift is written into *m, so texts
    // made after this call show the moved offset.
    if (m->primary) {
        if (minX < 0) {
            m->left += minX;
        }
        if (minY < 0) {
            m->top += minY;
        }
    }
    capabilities->setLcdSize(m->width, m->height);
    capabilities->setLcdOffset(m->left, m->top);
}

}  // namespace

bool enumerateMonitors(std::vector<MonitorSetting>* monitors)
{
    platform::DisplayDescription display;
    std::string error;
    if (!platform::readDisplay(&display, &error)) {
        lprintf2("%s(): cannot query Monitor Info, rc %d\n", "MonitorInfoEnum", 0);
        return false;
    }
    for (const platform::MonitorDescription& d : display.monitors) {
        const int right = d.left + d.width, bottom = d.top + d.height;
        lprintf4("%s(): found Monitor %s: rcMonitor: l %d, r %d, t %d, b %d, rcWork l %d, r %d, t %d, b %d, "
                 "Primary: %s\n",
                 "MonitorInfoEnum", d.name.c_str(), d.left, right, d.top, bottom, d.left, right, d.top, bottom,
                 d.primary ? "true" : "false");
        MonitorSetting m;
        m.device = d.name;
        m.width = d.width;
        m.height = d.height;
        m.left = d.left;
        m.top = d.top;
        m.primary = d.primary;
        m.widthMm = d.widthMm;
        m.heightMm = d.heightMm;
        // Entries are appended, and whatever the vector held before stays in front.
        monitors->push_back(m);
    }
    return true;
}

bool CheckFullScreenConfiguration(KVTabletCapabilities* capabilities, int monitorIndex)
{
    if (capabilities->getDeviceId() != 5) {
        return true;
    }
    int w = 0, h = 0;
    capabilities->getPhysicalSize(&w, &h);
    std::vector<MonitorSetting> monitors;
    if (!enumerateMonitors(&monitors)) {
        return true;
    }
    // Both start at 0 and so are never positive; a desktop without negative coordinates causes no
    // shift.
    int minX = 0, minY = 0;
    for (const MonitorSetting& m : monitors) {
        minX = std::min(minX, m.left);
        minY = std::min(minY, m.top);
    }
    if (monitorIndex >= 0) {
        if (static_cast<size_t>(monitorIndex) < monitors.size()) {
            MonitorSetting& m = monitors[static_cast<size_t>(monitorIndex)];
            apply(capabilities, &m, minX, minY);
            lprintf3("%s(): Forced Cintiqu Device: %s, LcdOffset %d X %d\n", kCheck, displayText(m).c_str(), m.left,
                     m.top);
            return true;
        }
        // An index past the end is no failure: the search by size below runs just as for -1.
        lprintf2("%s(): Passed Monitor cannot be selected, index out of bound (%d >= %u), using standard\n", kCheck,
                 monitorIndex, static_cast<unsigned>(monitors.size()));
    }
    const bool unmeasuredPad = w == 212 && h == 159;
    // The start value is also the upper limit. When all errors lie above 100 percent, best stays
    // 100 and the second pass matches nothing.
    int best = 100;
    for (const MonitorSetting& m : monitors) {
        if (measured(m)) {
            best = std::min(best, std::abs(sizeError(w, h, m)));
        } else {
            lprintf4("%s(): Cintiqu Device, no physical size (%d * %d)\n", kCheck, m.widthMm, m.heightMm);
            if (unmeasuredPad) {
                best = 0;
            }
        }
    }
    bool result = false;
    for (MonitorSetting& m : monitors) {
        if (!measured(m)) {
            lprintf4("%s(): Cintiqu Device, no physical size (%d * %d)\n", kCheck, m.widthMm, m.heightMm);
            // For a pad of 212 * 159 a monitor without a size counts as a match, but the record is
            // not written since apply is skipped.
            result = result || unmeasuredPad;
            continue;
        }
        const int e = sizeError(w, h, m);
        // The sign is ignored, so errors of 3 and -3 tie. Monitors that tie are applied in turn
        // and the last one stays in the record.
        if (std::abs(e) != best) {
            continue;
        }
        apply(capabilities, &m, minX, minY);
        result = true;
        const std::string text = displayText(m);
        if (best <= 5) {
            lprintf4("%s(): Found supported Cintiqu Device: %s, LcdOffset %d X %d, Err %d[%%]\n", kCheck,
                     text.c_str(), m.left, m.top, e);
        } else {
            lprintf2("%s(): Found supported Cintiqu Device: %s, LcdOffset %d X %d, Error %d[%%] is large !may "
                     "conflict with the actual setup!\n",
                     kCheck, text.c_str(), m.left, m.top, e);
        }
    }
    if (monitors.empty()) {
        lprintf2("%s(): no Monitors found, continue normally\n", kCheck);
        return true;
    }
    if (monitors.size() == 1 && !result) {
        lprintf2("%s(): one Monitor found, assume this is correct !may conflict clone mode!\n", kCheck);
        return true;
    }
    if (!result) {
        lprintf2("%s(): unsupported Cintiqu Device: no Monitor found matching Size %d * %d[mm], available "
                 "Monitors:\n",
                 kCheck, w, h);
        for (size_t i = 0; i < monitors.size(); ++i) {
            const MonitorSetting& m = monitors[i];
            lprintf2("%s(): Monitor[%d] Size %d * %d[mm], rcl l %d, t %d, w %d, h %d\n", kCheck, static_cast<int>(i),
                     m.widthMm, m.heightMm, m.left, m.top, m.width, m.height);
        }
    }
    return result;
}

}  // namespace harvox::padaccess
