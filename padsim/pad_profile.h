#pragma once
// What a simulated pad is: its model's defaults, changed by key=value
// settings from the command line.
#include <cstdint>
#include <string>

namespace harvox::padsim {

enum class KeyAgreement { None, Rsa, DiffieHellman };

struct PadProfile {
    std::string model;       // "STU-540"
    int modelNumber = 0;     // 1 STU-300 ... 6 STU-540, as the reports order them
    uint16_t productId = 0;  // USB product id of the model (vendor 0x056A)
    std::string name;        // model name in the information report, at most 9 bytes
    int firmwareMajor = 1;
    int firmwareMinor = 0;
    int maxX = 0;
    int maxY = 0;
    int maxP = 1023;
    int lcdWidth = 0;
    int lcdHeight = 0;
    int rate = 200;          // samples per second, as the capabilities report it
    int playRate = 0;        // samples per second of stroke playback; 0: rate
    int dpi = 2540;
    bool color = false;
    bool bigChunks = false;
    bool compressed = false;
    int capsLength = 17;     // 11 or 17 bytes of capabilities
    uint32_t uid = 0;
    std::string uid2;        // ten characters; empty: the model has none
    KeyAgreement crypto = KeyAgreement::None;
    bool bulk = false;       // a bulk OUT endpoint beside the HID interface
    bool crc = true;         // serial answers carry a CRC
    uint8_t plainReport = 0x01;      // pen data format 0: 0x01 or 0x30
    uint8_t encryptedReport = 0x10;  // encrypted format 0: 0x10 or 0x31
    int keyBusyMs = 300;     // the session key is busy this long after sub-command 5
    int imageBusyMs = 100;   // status "calculating" this long after an image
};

// The defaults of a model ("STU-300", "STU-430", "STU-500", "STU-520",
// "STU-530", "STU-540"; the "STU-" may be left out). False with a text for
// any other name.
bool makeProfile(const std::string& model, PadProfile& profile, std::string& error);

// Applies one "key=value" setting. False with a text for an unknown key or a
// value out of range.
bool applySetting(PadProfile& profile, const std::string& setting, std::string& error);

}  // namespace harvox::padsim
