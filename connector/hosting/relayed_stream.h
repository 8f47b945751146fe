#pragma once
// What the relay knows of a capture stream from the records it passed to the
// page, so that it can end the page's stream when the worker's breaks off.
//
// A plain stream's record begins with six lower-case hex digits that count
// the rest of its chunk. An encrypted stream's first record begins with the
// counter mode's IV (and, in Base64, its marker) in the session's encoding,
// and every later one continues a key stream that only the worker knows:
// there the relay can write nothing that the page could read.
#include <string>

class RelayedStream {
public:
    // Notes one record (a chunk's data; not the blanks that firstChunkSize
    // asks for ahead of the first) as it goes to the page.
    void pass(const std::string& data);
    // What ends the page's stream after the worker's broke off: the final
    // event {"done":{"error":error}} and the last chunk, or the last chunk
    // alone after a final event; empty when the stream is not plain.
    std::string ending(const std::string& error) const;

private:
    enum class Form { unknown, plain, sealed };
    Form mForm = Form::unknown;
    bool mFinalEventPassed = false;
};

// True for the chunk of blanks that goes ahead of a stream's first record.
bool isBlankChunk(const std::string& data);
