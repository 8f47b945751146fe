#pragma once
// Helpers of the dialog tests: a device that records what the capture server
// hands it, a capture server state around it, requests built from members,
// and pixels read back from an image.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connector/api/capture_server_impl.h"
#include "connector/testing/test_client.h"
#include "foundation/image/image.h"

// Records setImage, setOkButton and setCaptureArea; captures nothing.
class RecordingDevice : public CaptureDevice {
public:
    struct Shown {
        unsigned width;
        unsigned height;
        bool standalone;
        std::string bmp;  // the image as a BMP file
    };

    explicit RecordingDevice(CaptureDeviceInfo description) : mInfo(std::move(description)) {}

    const CaptureDeviceInfo* info() override { return &mInfo; }
    bool startCapture(CaptureListener*, bool) override { return false; }
    bool stopCapture() override { return true; }
    bool setImage(const de::quorvel::nubex::Image& image, bool standalone) override;
    void setOkButton(int x, int y) override { okButtons.push_back({x, y}); }
    void setCaptureArea(int left, int top, int right, int bottom) override
    {
        captureAreas.push_back({left, top, right, bottom});
    }
    void wake() override {}
    void runLoop() override {}
    const char* getErrorText() override { return "device refused"; }

    bool refuseImages = false;
    std::vector<Shown> shown;
    std::vector<std::vector<int>> okButtons;
    std::vector<std::vector<int>> captureAreas;

private:
    CaptureDeviceInfo mInfo;
};

// The mock device's description: capture 1280 x 960, display 640 x 480.
CaptureDeviceInfo mockDescription();

// A capture server's state with a RecordingDevice selected.
struct DialogServer {
    explicit DialogServer(const CaptureDeviceInfo& description = mockDescription());

    TestLogger logger;
    CaptureServer::Impl server{&logger, nullptr, false};
    RecordingDevice* device;  // owned by the server
    std::string path = "/capture";
    RequestContext request{nullptr, nullptr, &path, 0, 0, nullptr};
};

// A request object; members are added with jsonSet... and jsonSetMember.
std::unique_ptr<JsonValue> newRequest();
JsonValue* stringArray(const std::vector<std::string>& items);
std::string answerText(JsonValue* answer);  // takes the answer

// The colour 0xRRGGBB at (x, y), counted from the top left, of a 24-bit BMP.
int pixelAt(const std::string& bmp, int x, int y);
std::string saveBmp(de::quorvel::nubex::Image& image);
// A BMP file of 4 bits per pixel: the left half red, the right half green.
std::string fourBitBmp(int width, int height);
