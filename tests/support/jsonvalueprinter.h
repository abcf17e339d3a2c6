// Readable test failure messages for JSON values: gtest finds PrintTo beside JsonValue.
#pragma once

#include "format/jsonvalue.h"

#include <ostream>
#include <string>

// Prints a value recursively, for reading rather than parsing: a comma follows each member and
// element, so an object with a = 1 prints as {"a":1,}.
inline void PrintTo(const JsonValue &value, std::ostream *os)
{
    switch (value.kind()) {
    case JsonValue::Object:
        *os << "{";
        for (const JsonMember &member : *value.members()) {
            *os << "\"" << std::string(member.key.begin(), member.key.end()) << "\":";
            PrintTo(member.value, os);
            *os << ",";
        }
        *os << "}";
        break;
    case JsonValue::Array:
        *os << "[";
        for (const JsonValue &element : *value.elements()) {
            PrintTo(element, os);
            *os << ",";
        }
        *os << "]";
        break;
    case JsonValue::String:
        *os << "\"";
        for (char16_t c : value.str())
            *os << (c < 0x80 ? std::string(1, char(c)) : "\\u" + std::to_string(int(c)));
        *os << "\"";
        break;
    case JsonValue::Boolean:
        *os << (value.boolValue() ? "true" : "false");
        break;
    case JsonValue::Integer:
        *os << value.intValue();
        break;
    // Other kinds show only their enum number.
    default:
        *os << "kind " << value.kind();
        break;
    }
}
