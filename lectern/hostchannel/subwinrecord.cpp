/*
 * Writes and reads the window records as nested prefixes: each derived record first runs its
 * base's method, then handles its own fields. The bytes carry no field names or markers, so
 * marshal and unmarshal must keep the same order and widths.
 */
#include "hostchannel/subwinrecord.h"

void SubWinRecord::marshal(pakt::Packer &packer) const
{
    packer.pushString(tag);
}

void SubWinRecord::unmarshal(pakt::Unpacker &unpacker)
{
    tag = unpacker.popString();
}

void SubWinRectRecord::marshal(pakt::Packer &packer) const
{
    SubWinRecord::marshal(packer);
    // With an empty tag the record takes 31 bytes: 2 for the tag's length, seven 4-byte values and
    // 1 for visible.
    packer.pushUint32(value1)
        .pushUint32(value2)
        .pushUint32(parentWindow)
        .pushUint32(static_cast<uint32_t>(x))
        .pushUint32(static_cast<uint32_t>(y))
        .pushUint32(static_cast<uint32_t>(width))
        .pushUint32(static_cast<uint32_t>(height))
        .pushUint8(visible);
}

void SubWinRectRecord::unmarshal(pakt::Unpacker &unpacker)
{
    SubWinRecord::unmarshal(unpacker);
    value1 = unpacker.popUint32();
    value2 = unpacker.popUint32();
    parentWindow = unpacker.popUint32();
    x = static_cast<int32_t>(unpacker.popUint32());
    y = static_cast<int32_t>(unpacker.popUint32());
    width = static_cast<int32_t>(unpacker.popUint32());
    height = static_cast<int32_t>(unpacker.popUint32());
    // A read that does not fit consumes nothing, so with 3 bytes left height becomes 0 and visible
    // takes the first of them.
    visible = unpacker.popUint8();
}

void SubWinCreateRecord::marshal(pakt::Packer &packer) const
{
    SubWinRectRecord::marshal(packer);
    packer.pushUint32(extraValue)
        .pushWideString(text1)
        .pushWideString(text2)
        .pushWideString(text3)
        .pushWideString(text4);
}

void SubWinCreateRecord::unmarshal(pakt::Unpacker &unpacker)
{
    SubWinRectRecord::unmarshal(unpacker);
    extraValue = unpacker.popUint32();
    text1 = unpacker.popWideString();
    text2 = unpacker.popWideString();
    text3 = unpacker.popWideString();
    text4 = unpacker.popWideString();
}
