#pragma once
// Names a serial device as a COM port: the registry's
// "HARDWARE\DEVICEMAP\SERIALCOMM" value of the device path becomes "COM<n>".
#include <string>

#include "platform/registry/registry_store.h"
#include "platform/registry/registry_text.h"

inline void mapComPort(const std::string& devicePath, int port)
{
    HxRegKey key = nullptr;
    hx_reg_create_key(hx_reg_root(HX_REG_LOCAL_MACHINE), "HARDWARE\\DEVICEMAP\\SERIALCOMM", HX_REG_ACCESS_ALL, &key,
                      nullptr);
    std::string data;
    harvox::platform::encodeRegistryString("COM" + std::to_string(port), &data);
    hx_reg_set_value(key, devicePath.c_str(), HX_REG_SZ, data.data(), static_cast<uint32_t>(data.size()));
    hx_reg_close_key(key);
}
