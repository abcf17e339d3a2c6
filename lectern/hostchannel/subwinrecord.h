// The records of the host's window messages (type-1 envelopes): each derives from the one
// before and packs its own items after the base's.
#ifndef LECTERN_HOSTCHANNEL_SUBWINRECORD_H
#define LECTERN_HOSTCHANNEL_SUBWINRECORD_H

#include "format/pakt.h"

#include <cstdint>
#include <string>

// Window message ids, at offset 8 of a type-1 envelope.
enum LcWindowMessageId : uint32_t {
    kWindowCreate = 0x80003, // SubWinCreateRecord
    kWindowPlace = 0x80004, // SubWinRectRecord
    kWindowShow = 0x80005, // SubWinRectRecord, contents not used
    kWindowHide = 0x80006, // SubWinRecord, contents not used
};

class SubWinRecord : public pakt::Marshallable
{
public:
    void marshal(pakt::Packer &packer) const override;
    void unmarshal(pakt::Unpacker &unpacker) override;

    std::string tag;
};

class SubWinRectRecord : public SubWinRecord
{
public:
    void marshal(pakt::Packer &packer) const override;
    void unmarshal(pakt::Unpacker &unpacker) override;

    uint32_t value1 = 0;
    uint32_t value2 = 0;
    // The X11 id of the host window that holds the frame.
    uint32_t parentWindow = 0;
    // Relative to parentWindow, in pixels; signed on the wire as the same 32 bits.
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Non-zero: the frame is to be visible (looked at by the create message only).
    uint8_t visible = 0;
};

class SubWinCreateRecord : public SubWinRectRecord
{
public:
    void marshal(pakt::Packer &packer) const override;
    void unmarshal(pakt::Unpacker &unpacker) override;

    // 1 in a new record; a message that lacks it reads it as 0.
    uint32_t extraValue = 1;
    std::u16string text1;
    std::u16string text2;
    std::u16string text3;
    std::u16string text4;
};

#endif // LECTERN_HOSTCHANNEL_SUBWINRECORD_H
