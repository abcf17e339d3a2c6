/*
 * Packs and unpacks the little-endian envelopes that pass between the host and the plug-in.
 * Outgoing bytes are appended through putLe; incoming ones are taken apart by Reader, which keeps
 * a position and a flag for reads that ran short. recordKind decides how much of a window message
 * follows its id, and both windowEnvelope and readWindowEnvelope consult it, so a change to the
 * field order must be made in the writer and the reader alike. No state is kept between calls.
 */
#include "lchostwire.h"

#include <limits>

namespace lchostwire {

namespace {

// Appends the low bytes of value, least significant first, whatever the machine's own byte order:
// 0x80004 in 4 bytes goes out as 04 00 08 00. Higher bits are dropped silently, so the caller must
// make sure that the value fits.
void putLe(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads little-endian items; a read that runs short yields zero (or empty) and consumes nothing,
// as the plug-in's reader does, and marks the read as short.
class Reader
{
public:
    explicit Reader(std::string_view bytes)
        : m_bytes(bytes)
    { }

    uint64_t le(int bytes)
    {
        // m_at never passes the end of m_bytes, so the subtraction cannot wrap. An earlier short
        // read does not block this one: after a 4-byte read fails with 3 bytes left, a 1-byte read
        // still succeeds.
        if (m_bytes.size() - m_at < size_t(bytes)) {
            m_short = true;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= uint64_t(static_cast<uint8_t>(m_bytes[m_at + i])) << (8 * i);
        m_at += bytes;
        return value;
    }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    int32_t i32() { return static_cast<int32_t>(u32()); }

    std::string byteString()
    {
        const size_t start = m_at;
        const uint64_t count = le(2);
        // m_short stays set once a read has run short, so a string after such a read comes back
        // empty even when its own bytes are present. m_at goes back to start because le(2) may
        // already have consumed the count.
        if (m_short || m_bytes.size() - m_at < count) {
            m_at = start;
            m_short = true;
            return {};
        }
        std::string text(m_bytes.substr(m_at, count));
        m_at += count;
        return text;
    }

    std::u16string wideString()
    {
        const size_t start = m_at;
        const uint64_t count = le(4);
        // The count is in bytes, two for each UTF-16 unit, so an odd count is refused as short.
        // With a count of 4, the bytes 41 00 42 00 give "AB".
        if (m_short || count % 2 != 0 || m_bytes.size() - m_at < count) {
            m_at = start;
            m_short = true;
            return {};
        }
        std::u16string text;
        text.reserve(count / 2);
        for (uint64_t i = 0; i < count; i += 2)
            text.push_back(char16_t(uint8_t(m_bytes[m_at + i]) | (uint8_t(m_bytes[m_at + i + 1]) << 8)));
        m_at += count;
        return text;
    }

    bool isShort() const { return m_short; }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    std::string_view m_bytes;
    size_t m_at = 0;
    bool m_short = false;
};

} // namespace

// Also compares fields that do not travel for the id: a hide message with x set to 5 differs from
// what readWindowEnvelope makes of its envelope, where x keeps its default 0.
bool WindowMessage::operator==(const WindowMessage &other) const
{
    for (int i = 0; i < 4; ++i)
        if (texts[i] != other.texts[i])
            return false;
    return id == other.id && unused == other.unused && tag == other.tag && value1 == other.value1
        && value2 == other.value2 && parentWindow == other.parentWindow && x == other.x && y == other.y
        && width == other.width && height == other.height && visible == other.visible
        && extraValue == other.extraValue;
}

RecordKind recordKind(uint32_t id)
{
    switch (id) {
    case kWindowCreate:
        return RecordKind::Create;
    case kWindowPlace:
    case kWindowShow:
        return RecordKind::Rect;
    case kWindowHide:
        return RecordKind::Base;
    default:
        return RecordKind::None;
    }
}

std::string_view windowMessageName(uint32_t id)
{
    switch (id) {
    case kWindowCreate:
        return "create";
    case kWindowPlace:
        return "place";
    case kWindowShow:
        return "show";
    case kWindowHide:
        return "hide";
    default:
        return {};
    }
}

std::optional<uint32_t> windowMessageId(std::string_view name)
{
    // Goes through windowMessageName so that both directions share one spelling. A new id has to
    // join this list as well as the two switches above.
    for (uint32_t id : {kWindowCreate, kWindowPlace, kWindowShow, kWindowHide})
        if (windowMessageName(id) == name)
            return id;
    return std::nullopt;
}

std::optional<std::string> commandEnvelope(std::string_view json)
{
    if (json.size() > std::numeric_limits<uint16_t>::max())
        return std::nullopt;
    std::string out;
    // The header is 4 bytes of type and 2 of count: an 11-byte text follows 00 00 00 00 0B 00 and
    // makes 17 bytes in all.
    out.reserve(6 + json.size());
    putLe(out, kEnvelopeCommand, 4);
    putLe(out, json.size(), 2);
    out.append(json);
    return out;
}

// The kinds nest, so each early return ends the record where its kind ends. With an empty tag,
// hide takes 14 bytes, place and show take 43, and create with four empty texts takes 63.
std::string windowEnvelope(const WindowMessage &message)
{
    std::string out;
    putLe(out, kEnvelopeWindow, 4);
    putLe(out, message.unused, 4);
    putLe(out, message.id, 4);
    const RecordKind kind = recordKind(message.id);
    if (kind == RecordKind::None)
        return out;
    // A tag longer than a 16-bit count can say is cut, never sent with a wrapped count.
    const std::string_view tag
        = std::string_view(message.tag).substr(0, std::numeric_limits<uint16_t>::max());
    putLe(out, tag.size(), 2);
    out.append(tag);
    if (kind == RecordKind::Base)
        return out;
    putLe(out, message.value1, 4);
    putLe(out, message.value2, 4);
    putLe(out, message.parentWindow, 4);
    putLe(out, static_cast<uint32_t>(message.x), 4);
    putLe(out, static_cast<uint32_t>(message.y), 4);
    putLe(out, static_cast<uint32_t>(message.width), 4);
    putLe(out, static_cast<uint32_t>(message.height), 4);
    putLe(out, message.visible, 1);
    if (kind == RecordKind::Rect)
        return out;
    putLe(out, message.extraValue, 4);
    for (const std::u16string &text : message.texts) {
        // The length goes out in bytes, as wideString expects it: a text of 3 units is sent with a
        // count of 6.
        putLe(out, 2 * uint64_t(text.size()), 4);
        for (char16_t unit : text)
            putLe(out, unit, 2);
    }
    return out;
}

PluginMessage readPluginMessage(std::string_view bytes)
{
    PluginMessage message;
    // Type, application id and count take 4 + 4 + 2 bytes, so past this check none of the header
    // reads can run short.
    if (bytes.size() < 10) {
        message.problem = "shorter than an envelope (" + std::to_string(bytes.size()) + " bytes)";
        return message;
    }
    Reader reader(bytes);
    const uint32_t type = reader.u32();
    message.appId = reader.u32();
    const uint64_t count = reader.le(2);
    if (type != kEnvelopeCommand) {
        message.problem = "envelope type " + std::to_string(type);
        return message;
    }
    // The count must match exactly, so both cut and padded messages are refused: 15 bytes with a
    // count of 4 leave 5 text bytes and are reported as malformed. appId is already filled in by
    // then.
    if (bytes.size() - 10 != count) {
        message.problem = "byte count " + std::to_string(count) + " for " + std::to_string(bytes.size() - 10)
            + " text bytes";
        return message;
    }
    message.kind = PluginMessage::Kind::Command;
    message.text = std::string(bytes.substr(10));
    return message;
}

std::optional<WindowMessage> readWindowEnvelope(std::string_view bytes, bool *complete)
{
    Reader reader(bytes);
    if (reader.u32() != kEnvelopeWindow || reader.isShort())
        return std::nullopt;
    WindowMessage message;
    message.unused = reader.u32();
    message.id = reader.u32();
    const RecordKind kind = recordKind(message.id);
    if (kind != RecordKind::None) {
        message.tag = reader.byteString();
        if (kind != RecordKind::Base) {
            message.value1 = reader.u32();
            message.value2 = reader.u32();
            message.parentWindow = reader.u32();
            message.x = reader.i32();
            message.y = reader.i32();
            message.width = reader.i32();
            message.height = reader.i32();
            message.visible = static_cast<uint8_t>(reader.le(1));
        }
        if (kind == RecordKind::Create) {
            message.extraValue = reader.u32();
            for (std::u16string &text : message.texts)
                text = reader.wideString();
        }
    }
    // For an id without a record, complete means that nothing follows the 12 header bytes. When
    // the envelope was turned down above, *complete has not been written.
    if (complete)
        *complete = !reader.isShort() && reader.atEnd();
    return message;
}

} // namespace lchostwire
