#include "connector/dialogs/peo/zlib_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace peo {

namespace {

// Owns a z_stream set up for inflating.
class Inflater {
public:
    Inflater() : mReady(inflateInit(&mStream) == Z_OK) {}
    ~Inflater()
    {
        if (mReady)
            inflateEnd(&mStream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ready() const { return mReady; }
    z_stream& stream() { return mStream; }

private:
    z_stream mStream{};
    bool mReady;
};

}  // namespace

bool inflateZlib(const void* data, size_t length, std::string* output, size_t limit)
{
    output->clear();
    if (length == 0 || length > UINT_MAX)
        return false;
    Inflater inflater;
    if (!inflater.ready())
        return false;
    z_stream& stream = inflater.stream();
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(length);

    // The output starts at twice the input and doubles while it is full; one
    // byte beyond the limit tells a stream that is too long.
    const size_t capacity = limit + 1;
    std::string buffer(std::min(capacity, std::max<size_t>(2 * length, 64)), '\0');
    size_t produced = 0;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(&buffer[produced]);
        stream.avail_out = static_cast<uInt>(std::min<size_t>(buffer.size() - produced, UINT_MAX));
        const uInt before = stream.avail_out;
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += before - stream.avail_out;
        if (result == Z_STREAM_END)
            break;
        // Z_BUF_ERROR with room left means the input ended before the stream.
        if (result != Z_OK && !(result == Z_BUF_ERROR && stream.avail_out == 0))
            return false;
        if (stream.avail_out != 0 && stream.avail_in == 0)
            return false;
        if (produced == buffer.size()) {
            if (buffer.size() >= capacity)
                return false;
            buffer.resize(std::min(capacity, buffer.size() * 2));
        }
    }
    if (produced > limit)
        return false;
    buffer.resize(produced);
    output->swap(buffer);
    return true;
}

}  // namespace peo
