// Reading close, minimise and destroy events from the raw 32 bytes of an X event.
#include "platform/lcx11events.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Three distinct non-zero values, so a match on the wrong atom shows. The cases use 100 as the
// message type of a close request, 101 as its data word and 102 as the type of a minimise request.
constexpr LcX11RequestAtoms kAtoms {100, 101, 102};

using EventBytes = std::array<uint8_t, kX11EventSize>;

// Copies the value in the machine's own byte order through memcpy, so the offset needs no
// alignment. The caller keeps offset + 4 within the event size.
void put32(EventBytes &bytes, std::size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// ClientMessage: code, format, sequence, window at 4, type at 8, data at 12.
EventBytes clientMessage(uint8_t code, uint8_t format, uint32_t type, uint32_t data0)
{
    // Zero filling keeps the sequence number and the unused data words at 0, so a case differs
    // only in what it names.
    EventBytes bytes {};
    bytes[0] = code;
    bytes[1] = format;
    put32(bytes, 4, 0x200006);
    put32(bytes, 8, type);
    put32(bytes, 12, data0);
    return bytes;
}

// The atoms belong to each row, because the last two rows test atoms that are left at 0.
struct RequestCase
{
    const char *name;
    EventBytes event;
    LcX11RequestAtoms atoms;
    bool isRequest;
};

// Most refused rows change one field of an accepted one. Or-ing in 0x80 sets the bit X puts on
// events made by SendEvent: 33 | 0x80 is 161 and must still match. For type 102 the data word is
// the wanted state, where 3 is iconic, 1 normal and 0 withdrawn.
const RequestCase kRequestCases[] = {
    {"close", clientMessage(33, 32, 100, 101), kAtoms, true},
    {"closeSentByAnotherClient", clientMessage(33 | 0x80, 32, 100, 101), kAtoms, true},
    {"minimise", clientMessage(33, 32, 102, 3), kAtoms, true},
    {"minimiseSentByAnotherClient", clientMessage(33 | 0x80, 32, 102, 3), kAtoms, true},
    {"changeStateToNormal", clientMessage(33, 32, 102, 1), kAtoms, false},
    {"changeStateToWithdrawn", clientMessage(33, 32, 102, 0), kAtoms, false},
    {"otherProtocol", clientMessage(33, 32, 100, 555), kAtoms, false},
    {"iconicStateUnderProtocols", clientMessage(33, 32, 100, 3), kAtoms, false},
    {"closeWithEightBitData", clientMessage(33, 8, 100, 101), kAtoms, false},
    {"closeWithSixteenBitData", clientMessage(33, 16, 100, 101), kAtoms, false},
    {"deleteAtomUnderOtherType", clientMessage(33, 32, 777, 101), kAtoms, false},
    {"sameBytesInPropertyNotify", clientMessage(28, 32, 100, 101), kAtoms, false},
    {"unnamedAtomsNeverMatch", clientMessage(33, 32, 0, 0), LcX11RequestAtoms {}, false},
    {"unnamedDeleteAtom", clientMessage(33, 32, 100, 0), LcX11RequestAtoms {100, 0, 102}, false},
};

TEST(X11Events, RecognisesExactlyTheCloseAndMinimiseRequests)
{
    for (const RequestCase &c : kRequestCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lcIsX11CloseOrMinimiseRequest(c.event.data(), c.atoms), c.isRequest);
    }
}

// DestroyNotify: code 17, event window at 4, destroyed window at 8.
EventBytes structureEvent(uint8_t code, uint32_t eventWindow, uint32_t window)
{
    EventBytes bytes {};
    bytes[0] = code;
    put32(bytes, 4, eventWindow);
    put32(bytes, 8, window);
    return bytes;
}

struct DestroyCase
{
    const char *name;
    EventBytes event;
    uint32_t destroyed;
};

// An expected 0 means the event is no DestroyNotify. In childSeenByParent the two windows differ,
// so reading offset 4 instead of 8 would give 0x200006 and fail.
const DestroyCase kDestroyCases[] = {
    {"ownWindow", structureEvent(17, 0x200006, 0x200006), 0x200006},
    {"childSeenByParent", structureEvent(17, 0x200006, 0x200010), 0x200010},
    {"sentByAnotherClient", structureEvent(17 | 0x80, 0x200006, 0x200006), 0x200006},
    {"unmapNotify", structureEvent(18, 0x200006, 0x200006), 0},
    {"reparentNotify", structureEvent(21, 0x200006, 0x200006), 0},
    {"clientMessage", clientMessage(33, 32, 100, 101), 0},
};

TEST(X11Events, DestroyedWindowIsTheWindowFieldOfADestroyNotify)
{
    for (const DestroyCase &c : kDestroyCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lcX11DestroyedWindow(c.event.data()), c.destroyed);
    }
}

} // namespace
