#include "platform/lcx11events.h"

#include <cstring>

namespace {

constexpr uint8_t kSyntheticBit = 0x80;
constexpr uint8_t kDestroyNotify = 17;
constexpr uint8_t kClientMessage = 33;

uint8_t eventCode(const uint8_t *bytes)
{
    return bytes[0] & ~kSyntheticBit;
}

// X delivers events in the client's byte order, so fields are read in host order.
uint32_t field32(const uint8_t *bytes, std::size_t offset)
{
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

} // namespace

bool lcIsX11CloseOrMinimiseRequest(const void *event, const LcX11RequestAtoms &atoms)
{
    const auto *bytes = static_cast<const uint8_t *>(event);
    // ClientMessage: format at 1, message type at 8, data at 12.
    if (eventCode(bytes) != kClientMessage || bytes[1] != 32)
        return false;
    const uint32_t type = field32(bytes, 8);
    const uint32_t first = field32(bytes, 12);
    if (atoms.wmProtocols && type == atoms.wmProtocols)
        return atoms.wmDeleteWindow && first == atoms.wmDeleteWindow;
    if (atoms.wmChangeState && type == atoms.wmChangeState)
        return first == kX11IconicState;
    return false;
}

uint32_t lcX11DestroyedWindow(const void *event)
{
    const auto *bytes = static_cast<const uint8_t *>(event);
    // DestroyNotify: event window at 4, destroyed window at 8.
    if (eventCode(bytes) != kDestroyNotify)
        return 0;
    return field32(bytes, 8);
}
