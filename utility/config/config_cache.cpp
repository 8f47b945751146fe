// The cache of loaded configuration files: a few paths, the bytes each was
// last parsed from and the image made of them, under one lock.
#include "utility/config/config_cache.h"

#include <atomic>
#include <list>
#include <mutex>
#include <new>

namespace utility {

namespace {

constexpr size_t kCachedFiles = 8;

struct CachedFile {
    std::string path;
    std::string bytes;
    ConfigImage* image;
};

struct ConfigCache {
    std::mutex lock;
    std::list<CachedFile> files;  // the most recently used first
};

// Made once and never destroyed: files may be loaded until the very end of
// the process.
ConfigCache& cache()
{
    static auto* instance = new ConfigCache();
    return *instance;
}

std::atomic<unsigned long> g_parsed{0};

}  // namespace

ConfigImage* cachedConfigImage(const char* path, const std::string& bytes)
{
    ConfigCache& files = cache();
    std::lock_guard<std::mutex> hold(files.lock);
    for (auto file = files.files.begin(); file != files.files.end(); ++file) {
        if (file->path == path) {
            if (file->bytes != bytes) {
                return nullptr;
            }
            files.files.splice(files.files.begin(), files.files, file);
            retainConfigImage(file->image);
            return file->image;
        }
    }
    return nullptr;
}

void rememberConfigImage(const char* path, const std::string& bytes, ConfigImage* image)
{
    std::list<CachedFile> entry;
    try {
        entry.push_back(CachedFile{path, bytes, image});
    } catch (const std::bad_alloc&) {
        return;  // not kept: the next load parses again
    }
    retainConfigImage(image);
    ConfigImage* released = nullptr;
    {
        ConfigCache& files = cache();
        std::lock_guard<std::mutex> hold(files.lock);
        for (auto file = files.files.begin(); file != files.files.end(); ++file) {
            if (file->path == path) {
                released = file->image;
                files.files.erase(file);
                break;
            }
        }
        files.files.splice(files.files.begin(), entry);
        if (files.files.size() > kCachedFiles) {
            released = files.files.back().image;
            files.files.pop_back();
        }
    }
    releaseConfigImage(released);
}

unsigned long configFilesParsed()
{
    return g_parsed.load(std::memory_order_relaxed);
}

void countConfigFileParsed()
{
    g_parsed.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace utility
