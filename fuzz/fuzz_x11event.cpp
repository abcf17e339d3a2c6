// X events from any client, as the embedding widget reads them: the first 32 bytes are the
// event, the next 12 (when present) the three request atoms. The decision may depend on the
// event code, format, message type and first datum only, never on the synthetic bit.
#include "platform/lcx11events.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

uint32_t field32(const uint8_t *bytes, std::size_t offset)
{
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

void require(bool property)
{
    if (!property)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly one event's worth on the heap, so that reading past it is caught.
    auto event = std::make_unique<uint8_t[]>(kX11EventSize);
    std::memcpy(event.get(), data, size < kX11EventSize ? size : kX11EventSize);
    LcX11RequestAtoms atoms {100, 101, 102};
    if (size >= kX11EventSize + 12) {
        atoms.wmProtocols = field32(data, kX11EventSize);
        atoms.wmDeleteWindow = field32(data, kX11EventSize + 4);
        atoms.wmChangeState = field32(data, kX11EventSize + 8);
    }

    const bool request = lcIsX11CloseOrMinimiseRequest(event.get(), atoms);
    const uint32_t destroyed = lcX11DestroyedWindow(event.get());
    const uint8_t code = event[0] & 0x7f;
    const uint32_t type = field32(event.get(), 8);
    const uint32_t first = field32(event.get(), 12);

    if (request) {
        require(code == 33 && event[1] == 32);
        const bool close = atoms.wmProtocols && type == atoms.wmProtocols && atoms.wmDeleteWindow
            && first == atoms.wmDeleteWindow;
        const bool minimise = atoms.wmChangeState && type == atoms.wmChangeState && first == kX11IconicState;
        require(close || minimise);
    }
    require(destroyed == (code == 17 ? field32(event.get(), 8) : 0));

    // The same event sent by another client, and with every byte that does not count changed.
    event[0] ^= 0x80;
    for (std::size_t i = 2; i < 8; ++i)
        event[i] = uint8_t(~event[i]);
    for (std::size_t i = 16; i < kX11EventSize; ++i)
        event[i] = uint8_t(~event[i]);
    require(lcIsX11CloseOrMinimiseRequest(event.get(), atoms) == request);
    if (code != 17)
        require(lcX11DestroyedWindow(event.get()) == 0);
    return 0;
}
