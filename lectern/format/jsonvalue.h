// The in-memory form of an incoming host command: a tree of JSON values with UTF-16 strings,
// 64-bit integers and objects whose members keep document order (duplicate keys allowed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class JsonValue;
struct JsonMember;

using JsonMemberList = std::vector<JsonMember>;
using JsonElementList = std::vector<JsonValue>;

// A value owns its lists and through them every nested value: copies are deep, and a copy
// can be changed without touching the value it came from.
class JsonValue
{
public:
    // The numbers are fixed: they are the kinds peers store and compare.
    enum Kind : int32_t {
        Object = 0,
        Array = 1,
        String = 2,
        Boolean = 3,
        Integer = 4,
        Real = 5, // never produced by the reader
        Int32 = 6, // never produced by the reader
        Null = 7,
    };

    JsonValue() noexcept;
    // Only a real bool makes a Boolean, so that a pointer or an int never turns into one.
    template<typename T, std::enable_if_t<std::is_same_v<T, bool>, int> = 0>
    explicit JsonValue(T value) noexcept
        : JsonValue(Boolean, value ? 1 : 0)
    { }
    explicit JsonValue(int64_t value) noexcept;
    explicit JsonValue(int value) noexcept;
    explicit JsonValue(std::u16string value) noexcept;
    explicit JsonValue(const JsonMemberList &members);
    explicit JsonValue(JsonMemberList &&members) noexcept;
    explicit JsonValue(const JsonElementList &elements);
    explicit JsonValue(JsonElementList &&elements) noexcept;

    JsonValue(const JsonValue &other);
    JsonValue(JsonValue &&other) noexcept;
    // Copies the source completely before touching this value, so the source may be one of
    // this value's own members, and a failed copy leaves this value as it was.
    JsonValue &operator=(const JsonValue &other);
    JsonValue &operator=(JsonValue &&other) noexcept;
    ~JsonValue();

    void swap(JsonValue &other) noexcept;

    Kind kind() const { return m_kind; }
    // The text of a String; empty for every other kind.
    const std::u16string &str() const { return m_str; }
    // The payload read whatever the kind: a Boolean gives 1 or 0, an Integer its value, the
    // kinds without a payload give 0. boolValue() is true when the lowest 8 bits are not zero.
    int64_t intValue() const { return static_cast<int64_t>(m_payload); }
    bool boolValue() const { return (m_payload & 0xFF) != 0; }
    // The lists of an Object or an Array; null for every other kind.
    const JsonMemberList *members() const { return m_kind == Object ? &m_members : nullptr; }
    const JsonElementList *elements() const { return m_kind == Array ? &m_elements : nullptr; }
    JsonMemberList *members() { return m_kind == Object ? &m_members : nullptr; }
    JsonElementList *elements() { return m_kind == Array ? &m_elements : nullptr; }

    // The first member, in document order, whose key has exactly these code units; null when
    // there is none or when this value is not an Object.
    const JsonMember *findMember(std::u16string_view key) const;
    // The value of that first member, or sharedNull.
    const JsonValue &memberValue(std::u16string_view key) const;

    // Same kind and same content; members and elements compare in order.
    bool operator==(const JsonValue &other) const;
    bool operator!=(const JsonValue &other) const { return !(*this == other); }

private:
    JsonValue(Kind kind, uint64_t payload) noexcept;

    Kind m_kind = Null;
    std::u16string m_str;
    // Held in place rather than behind a pointer, which saves an allocation per container;
    // each stays empty unless the kind is Object or Array.
    JsonMemberList m_members;
    JsonElementList m_elements;
    uint64_t m_payload = 0;
};

struct JsonMember
{
    std::u16string key;
    JsonValue value;

    bool operator==(const JsonMember &other) const { return key == other.key && value == other.value; }
    bool operator!=(const JsonMember &other) const { return !(*this == other); }
};

inline void swap(JsonValue &a, JsonValue &b) noexcept
{
    a.swap(b);
}

// Add a member or an element at the end of a list.
void appendMember(JsonMemberList &members, std::u16string key, JsonValue value);
void appendElement(JsonElementList &elements, JsonValue value);

// The one Null value that lookups return when they find nothing.
extern const JsonValue sharedNull;
