#pragma once
// One handwritten signature as captured: the pen samples ("vectors") and the
// facts about the capture. Besides the throwing members there are result-code
// forms (suffix Rc, create, destroy) that report through an int and never
// throw for bad arguments; the container code uses those.
#include <cstddef>
#include <cstdint>
#include <vector>

struct KVDynSigVector {
    int32_t x;
    int32_t y;
    int32_t pressure;  // at most 1023 once stored
    int32_t time;      // milliseconds, -1 when the sample has no time
};

// Thrown by KVDynSigSignature::getVector for a bad index.
struct SignatureOutOfRange {
    int index;
};

class KVDynSigSignature {
public:
    static const int kSerialSize = 20;
    static const int kMaxPressure = 1023;

    KVDynSigSignature();
    KVDynSigSignature(const KVDynSigSignature& other) = default;
    KVDynSigSignature& operator=(const KVDynSigSignature& other) = default;
    KVDynSigSignature(KVDynSigSignature&& other) = default;
    KVDynSigSignature& operator=(KVDynSigSignature&& other) = default;

    void clear();

    // Pressures of 1024 and more are stored as 1023.
    void addVector(int x, int y, int pressure, int time);
    // Makes room for that many vectors in all.
    void reserveVectors(int count) { mVectors.reserve(static_cast<size_t>(count < 0 ? 0 : count)); }
    void getVector(int index, int& x, int& y, int& pressure, int& time) const;
    int getVectorCount() const { return static_cast<int>(mVectors.size()); }
    // True when there is at least one vector and every vector has a time.
    bool hasTimes() const;

    int getDevice() const { return mDevice; }
    int getResolution() const { return mResolution; }
    int getSampleRate() const { return mSampleRate; }
    int getMaxPressure() const { return mMaxPressure; }
    int getTimestamp() const { return static_cast<int>(mTimestamp); }
    uint32_t getTimestampSeconds() const { return mTimestamp; }
    void setDevice(int device) { mDevice = device; }
    void setResolution(int resolution) { mResolution = resolution; }
    void setSampleRate(int sampleRate) { mSampleRate = sampleRate; }
    void setMaxPressure(int maxPressure) { mMaxPressure = maxPressure; }
    void setTimestamp(int timestamp) { mTimestamp = static_cast<uint32_t>(timestamp); }

    // Copies all 20 serial bytes (zero padding included) and sets *len to 20;
    // -14 when *len is below 20.
    int getSerial(unsigned char* buf, int* len) const;
    // Stores len bytes followed by zeros (a shorter serial replaces the whole
    // old one); -14 for more than 20 bytes, -1 for a negative length; a null
    // source zeroes the serial.
    int setSerial(const unsigned char* src, int len);

    // Reads data that holds exactly one signature (container or ISO data).
    int loadSignature2(const unsigned char* data, int len, int flags);
    // Writes this signature in a format of KVDynSigReference::saveReference2;
    // out is replaced only on success.
    int saveSignature2(int format, std::vector<unsigned char>& out) const;

    static int create(KVDynSigSignature** out);
    static int destroy(KVDynSigSignature** p);
    int getDeviceRc(int* out) const;
    int getResolutionRc(int* out) const;
    int getSampleRateRc(int* out) const;
    int getMaxPressureRc(int* out) const;
    int getTimestampRc(int* out) const;
    int getVectorCountRc(int* out) const;
    int getVectorRc(int index, int* x, int* y, int* pressure, int* time) const;
    int getSerialRc(unsigned char* buf, int* len) const { return getSerial(buf, len); }
    int setDeviceRc(int device);
    int setResolutionRc(int resolution);
    int setSampleRateRc(int sampleRate);
    int setMaxPressureRc(int maxPressure);
    int setTimestampRc(int timestamp);
    int setSerialRc(const unsigned char* src, int len) { return setSerial(src, len); }
    int addVectorRc(int x, int y, int pressure, int time);

private:
    bool indexValid(int index) const;

    std::vector<KVDynSigVector> mVectors;
    int32_t mDevice;
    int32_t mResolution;
    int32_t mSampleRate;
    int32_t mMaxPressure;
    uint32_t mTimestamp;
    unsigned char mSerial[kSerialSize];
};
