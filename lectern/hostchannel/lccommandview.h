// A read-only view of one incoming command document, {"cmd":"<name>","data":{...}}, with the
// typing rules the dispatcher relies on. Everything is looked up first-member-wins and by
// exact, case-sensitive key.
#ifndef LECTERN_HOSTCHANNEL_LCCOMMANDVIEW_H
#define LECTERN_HOSTCHANNEL_LCCOMMANDVIEW_H

#include "format/jsonvalue.h"

#include <QString>

#include <cstdint>
#include <string_view>

// Holds pointers into document, which must outlive the view.
class LcCommandView
{
public:
    explicit LcCommandView(const JsonValue &document);

    // The document is an Object with a "cmd" member (of any kind).
    bool validate() const;
    // The "cmd" value is a String equal to name.
    bool isCommand(std::u16string_view name) const;

    // An absent argument, and every argument when "data" is not an Object, reads as null.
    // Integer: its low 32 bits; Boolean: 1 or 0; anything else: 0.
    int32_t getInt(std::u16string_view key) const;
    // Boolean: its value; Integer: true when its lowest 8 bits are not all zero (so 256 is
    // false); anything else: false.
    bool getBool(std::u16string_view key) const;
    // String: its text; anything else: empty.
    QString getString(std::u16string_view key) const;

private:
    const JsonValue &argument(std::u16string_view key) const;

    const JsonValue &m_document;
    const JsonValue *m_command = nullptr;
    const JsonMemberList *m_arguments = nullptr;
};

#endif // LECTERN_HOSTCHANNEL_LCCOMMANDVIEW_H
