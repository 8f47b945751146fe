#pragma once
// The ordered header field list of an HTTP message. Duplicates stay; nothing
// is ever replaced or removed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace de::quorvel::nubex {

class HTTPFields {
public:
    void addField(std::string name, std::string value);
    void addField(const char* name, const char* value);
    // The value written as decimal.
    void addField(const char* name, unsigned long value);

    // Index of the first field of that name at or after from, compared
    // ignoring ASCII case; -1 when there is none.
    int findField(const char* name, int from = 0) const;
    // Throws InvalidArgument for an index outside the list.
    const std::string& getFieldvalue(int index) const;
    const std::string& getFieldname(int index) const;
    size_t getFieldCount() const;
    // A decimal number below 2^32, optionally after white space, followed
    // only by space, tab, CR or LF. A sign is not a number. False for an
    // index outside the list or a name not found.
    bool getFieldvalueAsUnsigned(int index, uint32_t& value) const;
    bool getFieldvalueAsUnsigned(const char* name, uint32_t& value) const;
    // True when a field of that name lists the token among its
    // comma-separated elements, compared ignoring ASCII case.
    bool hasToken(const char* name, const char* token) const;
    // "name: value\r\n" for every field in order.
    void appendTo(std::string& text) const;

private:
    struct Field {
        std::string name;
        std::string value;
    };

    const Field& at(int index) const;

    std::vector<Field> mFields;
};

}  // namespace de::quorvel::nubex
