/*
 * Builds, moves, compares and searches JSON values, each holding a kind, a string, two lists and a
 * 64-bit payload side by side. A constructor that takes content fills the one field its kind uses
 * and leaves the others empty or zero, which equality relies on when it compares them all. Both
 * assignments build a temporary and swap with it, so the old content is released last. Lookups
 * scan the members and fall back to the shared null.
 */
#include "format/jsonvalue.h"

#include <utility>

const JsonValue sharedNull;

JsonValue::JsonValue() noexcept = default;

JsonValue::JsonValue(Kind kind, uint64_t payload) noexcept
    : m_kind(kind)
    , m_payload(payload)
{ }

JsonValue::JsonValue(int64_t value) noexcept
    : JsonValue(Integer, static_cast<uint64_t>(value))
{ }

JsonValue::JsonValue(int value) noexcept
    : JsonValue(static_cast<int64_t>(value))
{ }

JsonValue::JsonValue(std::u16string value) noexcept
    : m_kind(String)
    , m_str(std::move(value))
{ }

JsonValue::JsonValue(const JsonMemberList &members)
    : m_kind(Object)
    , m_members(members)
{ }

JsonValue::JsonValue(JsonMemberList &&members) noexcept
    : m_kind(Object)
    , m_members(std::move(members))
{ }

JsonValue::JsonValue(const JsonElementList &elements)
    : m_kind(Array)
    , m_elements(elements)
{ }

JsonValue::JsonValue(JsonElementList &&elements) noexcept
    : m_kind(Array)
    , m_elements(std::move(elements))
{ }

JsonValue::JsonValue(const JsonValue &other) = default;

JsonValue::JsonValue(JsonValue &&other) noexcept
    : m_kind(other.m_kind)
    , m_str(std::move(other.m_str))
    , m_members(std::move(other.m_members))
    , m_elements(std::move(other.m_elements))
    , m_payload(other.m_payload)
{
    // The standard leaves a moved-from string valid but not necessarily empty, so it is cleared
    // here; the moved-from vectors are empty already. The source thus equals a default-constructed
    // value.
    other.m_kind = Null;
    other.m_str.clear();
    other.m_payload = 0;
}

JsonValue &JsonValue::operator=(const JsonValue &other)
{
    JsonValue copy(other);
    swap(copy);
    return *this;
}

JsonValue &JsonValue::operator=(JsonValue &&other) noexcept
{
    // Through a temporary: the source may live inside this value's own lists, which the
    // swap hands to the temporary, so it is released only after the move has finished.
    JsonValue taken(std::move(other));
    swap(taken);
    return *this;
}

JsonValue::~JsonValue() = default;

void JsonValue::swap(JsonValue &other) noexcept
{
    std::swap(m_kind, other.m_kind);
    m_str.swap(other.m_str);
    m_members.swap(other.m_members);
    m_elements.swap(other.m_elements);
    std::swap(m_payload, other.m_payload);
}

const JsonMember *JsonValue::findMember(std::u16string_view key) const
{
    if (m_kind != Object)
        return nullptr;
    for (const JsonMember &member : m_members) {
        if (member.key == key)
            return &member;
    }
    return nullptr;
}

const JsonValue &JsonValue::memberValue(std::u16string_view key) const
{
    // A found value is returned by reference into m_members, so it dangles once that list
    // reallocates or is destroyed.
    const JsonMember *member = findMember(key);
    return member ? member->value : sharedNull;
}

bool JsonValue::operator==(const JsonValue &other) const
{
    // The kind has to take part: the integer 1 and true both have payload 1 and differ only there.
    // Nested lists make this recurse once per level.
    return m_kind == other.m_kind && m_payload == other.m_payload && m_str == other.m_str
        && m_members == other.m_members && m_elements == other.m_elements;
}

void appendMember(JsonMemberList &members, std::u16string key, JsonValue value)
{
    members.push_back(JsonMember {std::move(key), std::move(value)});
}

void appendElement(JsonElementList &elements, JsonValue value)
{
    elements.push_back(std::move(value));
}
