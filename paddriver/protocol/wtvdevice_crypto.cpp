// The key exchange of an encrypted capture. This build offers none: a pad
// asked for encrypted pen data hears that encryption is not supported, and
// the capture does not start.
#include "paddriver/protocol/wtvdevice.h"

void WTVDevice::selectCryptAlgorithm() {}

int WTVDevice::exchangeKeys(const std::string& image)
{
    performDH(image);
    return -1;
}

int WTVDevice::performRSA(const std::string&)
{
    return -1;
}

void WTVDevice::performDH(const std::string&)
{
    sendStatusUpdate(1024, -5);
}

void WTVDevice::devSetCrypto(int, int, int, const uint8_t*) {}

bool WTVDevice::createBaseNumber()
{
    return false;
}

void WTVDevice::devSetDhPrime() {}

void WTVDevice::devSetDhBase() {}

void WTVDevice::devSetHostPublicKey() {}
