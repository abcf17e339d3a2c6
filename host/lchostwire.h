// The bytes the host exchanges with the plug-in, in both directions: command envelopes and
// window messages, packed and taken apart. Plain C++ with no Qt, so that the fuzz target and the
// tests use exactly what the host runs. Everything read here comes from outside the host.
#ifndef LECTERN_HOST_LCHOSTWIRE_H
#define LECTERN_HOST_LCHOSTWIRE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lchostwire {

inline constexpr uint32_t kEnvelopeCommand = 0;
inline constexpr uint32_t kEnvelopeWindow = 1;

inline constexpr uint32_t kWindowCreate = 0x80003;
inline constexpr uint32_t kWindowPlace = 0x80004;
inline constexpr uint32_t kWindowShow = 0x80005;
inline constexpr uint32_t kWindowHide = 0x80006;

// The fields of a window message; which of them travel depends on the id (SubWinRecord carries
// only the tag, SubWinRectRecord adds the rectangle, SubWinCreateRecord the rest).
struct WindowMessage
{
    uint32_t id = 0;
    uint32_t unused = 0;
    std::string tag;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint32_t parentWindow = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t visible = 0;
    uint32_t extraValue = 1;
    std::u16string texts[4];

    bool operator==(const WindowMessage &other) const;
};

// The record kind an id carries.
enum class RecordKind { None, Base, Rect, Create };
RecordKind recordKind(uint32_t id);
// "create", "place", "show", "hide", or empty for an id without a record.
std::string_view windowMessageName(uint32_t id);
// The id of one of those names; nothing for any other text.
std::optional<uint32_t> windowMessageId(std::string_view name);

// Host to plug-in: type 0, a 16-bit byte count, the text. Nothing when the text does not fit a
// 16-bit count (the plug-in would read a count of 0 and drop it).
std::optional<std::string> commandEnvelope(std::string_view json);
// Host to plug-in: type 1, the unused value, the id, then the record of the id. An id without a
// record gets no record.
std::string windowEnvelope(const WindowMessage &message);

// A message of the plug-in, taken apart.
struct PluginMessage
{
    enum class Kind { Command, Malformed };
    Kind kind = Kind::Malformed;
    uint32_t appId = 0;
    std::string text; // the command text (kind Command)
    std::string problem; // what is wrong (kind Malformed)
};
// Reads what UiTransfer::send received: type 0, the application id, a 16-bit byte count and
// exactly that many bytes. Anything else is Malformed with the reason.
PluginMessage readPluginMessage(std::string_view bytes);

// Reads a window message envelope as the plug-in reads it (short records read as zeros and
// empty strings). Nothing when the bytes are not a type-1 envelope; `complete` tells whether
// every item of the record was there and nothing followed.
std::optional<WindowMessage> readWindowEnvelope(std::string_view bytes, bool *complete = nullptr);

} // namespace lchostwire

#endif // LECTERN_HOST_LCHOSTWIRE_H
