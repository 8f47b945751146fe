/*
 * Stores a pad's properties in one KVTabletInformationImpl record and reads or writes them through
 * m_impl. Plain properties pass straight through inline accessors, while the serial, the sizes and
 * some names go through functions that report a status. Resolution, millimetre size and size in
 * points are linked, so the order of setter calls matters: a point size set before a resolution
 * leaves the millimetres at 0. The string getters return references into the record, so a caller
 * that needs the old text across a setter call must copy it.
 */
#pragma once
// The capability record of a pad: what it is and can do. KVTabletInformation
// is the read-only view, KVTabletCapabilities adds the setters.
#include <cstdint>
#include <string>
#include <vector>

namespace harvox::padaccess {

struct KVTabletInformationImpl {
    virtual ~KVTabletInformationImpl() = default;

    std::string m_driverName = "Unknown";
    std::string m_deviceName = "Unknown";
    std::string m_modulName;
    std::string m_className;
    std::string m_configuration;
    std::string m_hwHandleName;
    std::string m_devicePathname;
    std::vector<uint8_t> m_serial;
    std::vector<uint8_t> m_factoryId;
    int32_t m_deviceId = 0;
    int32_t m_driverId = 0;
    int32_t m_logResolution = 0;
    int32_t m_physResolution = 0;
    int32_t m_logSampleRate = 0;
    int32_t m_physSampleRate = 0;
    int32_t m_maxPressure = 0;
    int32_t m_sizeMm[2] = {0, 0};
    // Size in points; with a resolution known it is convertible to m_sizeMm, so 10000 points at
    // 2540 dpi are 10000 / 2540 * 25.4 = 100 mm.
    int32_t m_sizePx[2] = {0, 0};
    int32_t m_lcdSize[2] = {0, 0};
    int32_t m_colorDepth = 1;
    int32_t m_lcdOffset[2] = {0, 0};
    bool m_rateAdjustable = false;
    int32_t m_extraValue = 0;
    int32_t m_lcdKind = 0;
    bool m_displayFlag = false;
    bool m_polling = false;
    uint32_t m_featureFlags = 0;
    int32_t m_imageFormat = 1;
};

class KVTabletInformation {
public:
    virtual ~KVTabletInformation();
    // Copying is deleted because a memberwise copy would leave two records sharing one m_impl; use
    // KVTabletCapabilities::copyFrom() to transfer the contents.
    KVTabletInformation(const KVTabletInformation&) = delete;
    KVTabletInformation& operator=(const KVTabletInformation&) = delete;

    const std::string& getDriverName() const { return m_impl->m_driverName; }
    const std::string& getDeviceName() const { return m_impl->m_deviceName; }
    const std::string& getModulName() const { return m_impl->m_modulName; }
    const std::string& getClassName() const { return m_impl->m_className; }
    const std::string& getConfiguration() const { return m_impl->m_configuration; }
    // Returns -5 while the name is empty, as getDevicePathname() does.
    int getHardwareHandleName(std::string* out) const;
    int getDevicePathname(std::string* out) const;
    // Returns the number of bytes copied, -1 for a null buffer, -5 when no serial is set and -6
    // when the buffer is too small. In the last case the buffer is zeroed instead of receiving
    // part of the serial.
    int getSerial(uint8_t* buffer, int length) const;
    int getDeviceId() const { return m_impl->m_deviceId; }
    int getDriverId() const { return m_impl->m_driverId; }
    int getMaxPressure() const { return m_impl->m_maxPressure; }
    int getLcdKind() const { return m_impl->m_lcdKind; }
    uint32_t getFeatureFlags() const { return m_impl->m_featureFlags; }
    int getResolution(bool physical) const { return physical ? m_impl->m_physResolution : m_impl->m_logResolution; }
    int getSampleRate(bool physical) const { return physical ? m_impl->m_physSampleRate : m_impl->m_logSampleRate; }
    int getPhysicalSize(int* width, int* height) const;
    // The flag selects the resolution that scales the millimetres, and fractions are cut off: 50
    // mm at 300 dpi is 590.55, reported as 590. A null pointer gives -1.
    int getTabletSize(int* width, int* height, bool physical) const;
    int getLcdSize(int* width, int* height) const;
    int getLcdOffset(int* x, int* y) const;
    // Needs room for four integers. The last two are offset plus size, not the size itself: offset
    // -1024 and width 1024 give a right edge of 0.
    int getLcdRect(int* rect) const;
    int getColorDepth(int* depth) const;
    int getImageFormat() const { return m_impl->m_imageFormat; }
    int getExtraValue() const { return m_impl->m_extraValue; }
    bool isPolling() const { return m_impl->m_polling; }
    // Colour depth, image format and a point size without a resolution do not count, so equal
    // records may still differ in these.
    bool equals(const KVTabletInformation& other) const;
    std::string toString() const;

protected:
    // Protected access alone would not let the derived class reach m_impl through a
    // KVTabletInformation reference, such as the argument of copyFrom().
    friend class KVTabletCapabilities;
    KVTabletInformation();
    KVTabletInformationImpl* m_impl;
};

class KVTabletCapabilities : public KVTabletInformation {
public:
    KVTabletCapabilities() = default;

    void setDriverName(const std::string& text) { m_impl->m_driverName = text; }
    void setDeviceName(const std::string& text) { m_impl->m_deviceName = text; }
    void setModulName(const std::string& text) { m_impl->m_modulName = text; }
    void setClassName(const std::string& text) { m_impl->m_className = text; }
    void setConfiguration(const std::string& text) { m_impl->m_configuration = text; }
    void setHardwareHandleName(const std::string& text) { m_impl->m_hwHandleName = text; }
    void setDevicePathname(const std::string& text) { m_impl->m_devicePathname = text; }
    void setSerial(const uint8_t* bytes, int length);
    void setFactoryId(const uint8_t* bytes, int length);
    void setDeviceId(int id) { m_impl->m_deviceId = id; }
    void setDriverId(int id) { m_impl->m_driverId = id; }
    void setMaxPressure(int value) { m_impl->m_maxPressure = value; }
    void setLcdKind(int kind) { m_impl->m_lcdKind = kind; }
    void setColorDepth(int depth) { m_impl->m_colorDepth = depth; }
    void setFeatureFlags(uint32_t flags) { m_impl->m_featureFlags = flags; }
    void setRateAdjustable(bool value) { m_impl->m_rateAdjustable = value; }
    void setPolling(bool value) { m_impl->m_polling = value; }
    void setDisplayFlag(bool value) { m_impl->m_displayFlag = value; }
    void setExtraValue(int value) { m_impl->m_extraValue = value; }
    void setLcdSize(int width, int height);
    void setLcdOffset(int x, int y);
    // Sets the logical resolution, and the physical one as well when physicalToo is true.
    void setResolution(int dpi, bool physicalToo);
    // A physical rate also becomes the logical one. A logical rate takes effect only if the pad is
    // marked adjustable, and cannot raise the value above the physical rate, so call
    // setRateAdjustable() first.
    void setSampleRate(int rate, bool physical);
    void setPhysicalSize(int widthMm, int heightMm);
    void setTabletSize(int width, int height);
    void setImageFormat(int format) { m_impl->m_imageFormat = format; }
    // Upper and lower case are treated alike; an unsupported name is logged and selects BMP.
    void setImageFormat(const std::string& name);
    void copyFrom(const KVTabletInformation& other);
};

}  // namespace harvox::padaccess
