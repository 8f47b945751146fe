#pragma once
// Helpers of the signature-format tests: byte builders for hand-made
// fixtures, zlib, and running outside tools in a private directory.
#include "platform/testing/temporary_folder.h"
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "sigformats/kv_dynsig_reference.h"

namespace fixtures {

using Bytes = std::vector<unsigned char>;

// Appends big-endian (or little-endian) numbers and texts.
struct Builder {
    Bytes bytes;
    Builder& u8(uint32_t v)
    {
        bytes.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    Builder& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Builder& u24(uint32_t v) { return u8(v >> 16).u16(v); }
    Builder& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Builder& le32(uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16).u8(v >> 24); }
    Builder& text(const std::string& s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Builder& raw(const Bytes& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Builder& zeros(size_t n)
    {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
};

inline Bytes zlibCompress(const Bytes& data)
{
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes out(length);
    compress(out.data(), &length, data.data(), static_cast<uLong>(data.size()));
    out.resize(length);
    return out;
}

// A container with a plain payload (the compressed record must stay below
// 200 bytes).
inline Bytes plainContainer(uint32_t magic, const Bytes& record)
{
    Bytes compressed = zlibCompress(record);
    return Builder()
        .le32(magic)
        .le32(static_cast<uint32_t>(record.size()))
        .le32(static_cast<uint32_t>(compressed.size()))
        .raw(compressed)
        .bytes;
}

inline std::string hex(const unsigned char* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string hex(const Bytes& b)
{
    return hex(b.data(), b.size());
}

// The whole content of a file.
inline Bytes readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes bytes into a file of a temporary folder and returns its path.
inline std::string writeFileBytes(const harvox::testing::TemporaryFolder& folder, const std::string& name,
                                  const Bytes& data)
{
    return folder.write(name, std::string(data.begin(), data.end()));
}

// Runs a shell command; its exit status.
inline int run(const std::string& command)
{
    return std::system(command.c_str());
}

// The bytes a signature format writes for the reference; empty on failure.
inline Bytes save(const KVDynSigReference& reference, int format, int* rc = nullptr)
{
    Bytes out;
    int result = reference.saveReference2(format, out);
    if (rc != nullptr) {
        *rc = result;
    }
    return result == 0 ? out : Bytes();
}

}  // namespace fixtures
