#pragma once
// Settings of the simulated capture device (section "MockDevice").
#include <string>
#include <vector>

#include "connector/devices/capture_device.h"
#include "connector/config/config.h"

class MockConfig : public Config {
public:
    MockConfig();

    int captureWidth = 1280;
    int captureHeight = 960;
    int displayWidth = 640;
    int displayHeight = 480;
    int sampleRate = 50;
    int samples = 10;
    // The points of a stored signature ("bio"); empty: the sine curve.
    std::vector<CaptureSample> points;

protected:
    bool setValue(const std::string& key, const std::string& value) override;
    void section(const std::string&) override {}

private:
    bool loadBio(const std::string& value);
};
