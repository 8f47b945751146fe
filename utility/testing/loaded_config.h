#pragma once
// A configuration loaded from text or from a file, freed at the end of the
// test.
#include "utility/config/kvconfig.h"

#include <cstring>
#include <string>

namespace utility_test {

class LoadedConfig {
public:
    // A file, by its path.
    struct File {
        std::string path;
    };

    explicit LoadedConfig(const std::string& text) : result_(cfg_initstr(&data_, text.c_str())) {}
    explicit LoadedConfig(const File& file) : result_(cfg_intinit(&data_, file.path.c_str(), 1)) {}
    ~LoadedConfig() { cfg_free(&data_); }
    LoadedConfig(const LoadedConfig&) = delete;
    LoadedConfig& operator=(const LoadedConfig&) = delete;

    int result() const { return result_; }
    ConfigData* data() const { return data_; }

    // The value, or "(none)".
    std::string value(const char* key) const
    {
        const char* found = search_for(data_, key, static_cast<int>(std::strlen(key)));
        return found != nullptr ? found : "(none)";
    }

private:
    ConfigData* data_ = nullptr;
    int result_;
};

}  // namespace utility_test
