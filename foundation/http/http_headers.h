/*
 * Plain holders for the start line and field list of a message. The setters store what they are
 * given without checking it, so any rule about methods, versions or status codes has to be kept by
 * the code that reads or writes the message. Fields are added through the non-const getFields,
 * which hands out the list itself and not a copy.
 */
#pragma once
// The heads of an HTTP request and response. Empty strings are written with
// defaults by the server and the client.
#include <cstdint>
#include <string>
#include <utility>

#include "foundation/http/http_fields.h"

namespace de::quorvel::nubex {

class HTTPRequestHeader {
public:
    const std::string& getMethod() const { return mMethod; }
    const std::string& getURI() const { return mURI; }
    const std::string& getVersion() const { return mVersion; }
    void setMethod(std::string method) { mMethod = std::move(method); }
    void setURI(std::string uri) { mURI = std::move(uri); }
    void setVersion(std::string version) { mVersion = std::move(version); }
    HTTPFields& getFields() { return mFields; }
    const HTTPFields& getFields() const { return mFields; }

private:
    std::string mMethod;
    std::string mURI;
    std::string mVersion;
    HTTPFields mFields;
};

class HTTPResponseHeader {
public:
    const std::string& getVersion() const { return mVersion; }
    int32_t getStatus() const { return mStatus; }
    const std::string& getReason() const { return mReason; }
    void setVersion(std::string version) { mVersion = std::move(version); }
    void setStatus(int32_t status) { mStatus = status; }
    void setReason(const std::string& reason) { mReason = reason; }
    HTTPFields& getFields() { return mFields; }
    const HTTPFields& getFields() const { return mFields; }

private:
    std::string mVersion;
    // A response whose status is never set therefore counts as 200.
    int32_t mStatus = 200;
    std::string mReason;
    HTTPFields mFields;
};

}  // namespace de::quorvel::nubex
