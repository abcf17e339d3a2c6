/*
 * Looks up the command value and the argument list once, in the constructor, and answers later
 * queries from those two pointers. The typed getters go through argument(), which yields a shared
 * null value when nothing matches, so a missing key and a wrongly typed one end in the same
 * default. validate() tells a document without a command from one whose arguments are merely
 * absent.
 */
#include "hostchannel/lccommandview.h"

LcCommandView::LcCommandView(const JsonValue &document)
    : m_document(document)
{
    if (const JsonMember *command = document.findMember(u"cmd"))
        m_command = &command->value;
    const JsonMember *data = document.findMember(u"data");
    // Any other kind leaves m_arguments null, which argument() treats as no arguments.
    if (data && data->value.kind() == JsonValue::Object)
        m_arguments = data->value.members();
}

bool LcCommandView::validate() const
{
    return m_document.kind() == JsonValue::Object && m_command;
}

bool LcCommandView::isCommand(std::u16string_view name) const
{
    return m_command && m_command->kind() == JsonValue::String && m_command->str() == name;
}

int32_t LcCommandView::getInt(std::u16string_view key) const
{
    const JsonValue &value = argument(key);
    switch (value.kind()) {
    case JsonValue::Integer:
        // Masking before the signed cast keeps the low 32 bits: 4294967295 becomes -1 and
        // 4294967297 becomes 1.
        return static_cast<int32_t>(
            static_cast<uint32_t>(static_cast<uint64_t>(value.intValue()) & 0xFFFFFFFFu));
    case JsonValue::Boolean:
        return value.boolValue() ? 1 : 0;
    default:
        return 0;
    }
}

bool LcCommandView::getBool(std::u16string_view key) const
{
    const JsonValue &value = argument(key);
    switch (value.kind()) {
    case JsonValue::Boolean:
    case JsonValue::Integer:
        return value.boolValue();
    default:
        return false;
    }
}

QString LcCommandView::getString(std::u16string_view key) const
{
    const JsonValue &value = argument(key);
    if (value.kind() != JsonValue::String)
        return QString();
    return QString::fromStdU16String(value.str());
}

const JsonValue &LcCommandView::argument(std::u16string_view key) const
{
    if (!m_arguments)
        return sharedNull;
    for (const JsonMember &member : *m_arguments) {
        if (member.key == key)
            return member.value;
    }
    return sharedNull;
}
