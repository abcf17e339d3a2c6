// Two properties of the packing layer on outside bytes:
// 1. Any bytes through any sequence of pops: every pop consumes exactly what it reports,
//    returns exactly the bytes it consumed, and never points outside the input.
// 2. A script of pushes decoded from the input packs to the expected size and block count,
//    leaves the bytes before the message alone, and unpacks to the same values.
#include "format/pakt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool property)
{
    // Traps instead of using assert, so it also works where NDEBUG is defined. The argument must
    // be evaluated in every build, because some callers put an append or a pop inside the check
    // and would lose that step with it.
    if (!property)
        __builtin_trap();
}

// The reference the pops are compared with, so it is written without the unpacker: the bytes 34 12
// give 0x1234. The caller makes sure the bytes are there, and the count may be at most 4, since a
// shift by 32 is undefined.
uint32_t littleEndian(const uint8_t *p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint32_t(p[i]) << (8 * i);
    return value;
}

// Reads the fuzz input as a script; past its end everything reads as 0.
class Script
{
public:
    Script(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    { }
    bool done() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Takes the lowest byte first. With a single byte 05 left, number(2) gives 5, because the
    // missing high byte reads as 0.
    uint32_t number(int bytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= uint32_t(byte()) << (8 * i);
        return value;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Works out from the raw bytes what each pop must do, then compares. The script keeps its own
// position, so it can pick the pops from the same input that the unpacker is reading.
void popsStayInRange(const uint8_t *data, size_t size, Script &script)
{
    const uint32_t total = static_cast<uint32_t>(size);
    pakt::Unpacker unpacker(data, total);
    const uint8_t *end = data + total;
    // Failed reads consume nothing, so bound the steps rather than wait for the end.
    for (size_t step = 0; step < 2 * size + 16; ++step) {
        // The unpacker's own count is turned into the expected position: with 10 bytes in total
        // and 7 remaining, at is data + 3.
        const uint32_t before = unpacker.remaining();
        const uint8_t *at = data + (total - before);
        check(unpacker.cursor() == at);
        const uint8_t op = script.byte() % 7;
        switch (op) {
        case 0:
        case 1:
        case 2: {
            const int width = op == 0 ? 1 : op == 1 ? 2 : 4;
            const uint32_t value = width == 1 ? unpacker.popUint8()
                : width == 2                  ? unpacker.popUint16()
                                              : unpacker.popUint32();
            // A read that does not fit must give 0 and leave the position alone: popUint32 with 3
            // bytes left consumes none of them.
            if (before >= uint32_t(width)) {
                check(unpacker.remaining() == before - width);
                check(value == littleEndian(at, width));
            } else {
                check(unpacker.remaining() == before && value == 0);
            }
            break;
        }
        case 3: {
            const uint32_t n = script.number(2);
            const std::string_view view = unpacker.popBytes(n);
            // Zero takes the failure branch too: the view is empty, and its pointer must still not
            // be null.
            if (n != 0 && n <= before) {
                check(reinterpret_cast<const uint8_t *>(view.data()) == at && view.size() == n);
                check(unpacker.remaining() == before - n);
            } else {
                check(view.empty() && view.data() != nullptr && unpacker.remaining() == before);
            }
            if (!view.empty())
                check(reinterpret_cast<const uint8_t *>(view.data()) >= data
                      && reinterpret_cast<const uint8_t *>(view.data()) + view.size() <= end);
            break;
        }
        case 4:
        case 5: {
            const bool wide = op == 5;
            const uint32_t prefix = wide ? 4 : 2;
            std::string narrow;
            std::u16string text;
            if (wide)
                text = unpacker.popWideString();
            else
                narrow = unpacker.popString();
            const uint32_t consumed = before - unpacker.remaining();
            if (before < prefix) {
                check(consumed == 0 && narrow.empty() && text.empty());
                break;
            }
            const uint32_t length = littleEndian(at, int(prefix));
            // A zero length, or one that does not fit, costs just the prefix: with 5 bytes left
            // and a narrow length of 4, 4 > 3, so 2 bytes are consumed. The subtraction cannot
            // wrap, as before >= prefix by now; adding the prefix to a 32-bit length could.
            if (length == 0 || length > before - prefix) {
                check(consumed == prefix && narrow.empty() && text.empty());
                break;
            }
            // An odd wide length still consumes all its bytes: length 5 gives 2 characters but
            // moves on by 9.
            check(consumed == prefix + length);
            if (wide) {
                check(text.size() == length / 2);
                for (size_t i = 0; i < text.size(); ++i)
                    check(text[i] == littleEndian(at + prefix + 2 * i, 2));
            } else {
                check(narrow.size() == length && std::memcmp(narrow.data(), at + prefix, length) == 0);
            }
            break;
        }
        default:
            check(unpacker.popBytes(0).empty() && unpacker.remaining() == before);
            break;
        }
    }
}

struct Item
{
    // roundTrip casts a byte modulo 7 to this, so a new kind needs that 7 raised and a case in
    // both switches.
    enum Kind { U8, U16, U32, Bytes, String, LongString, Wide } kind = U8;
    uint32_t value = 0;
    std::string bytes;
    std::u16string wide;
};

// Records each push in items and adds up the size it should take, then checks the totals and pops
// everything back.
void roundTrip(Script &script)
{
    pakt::PacketBuffer buffer;
    const uint32_t earlier = script.byte() % 24;
    // Filled from 0xA0 upwards, so that these bytes differ from the reserved ones after them,
    // which must read as 0.
    for (uint32_t i = 0; i < earlier; ++i) {
        const uint8_t b = static_cast<uint8_t>(0xA0 + i);
        check(buffer.append(&b, 1));
    }
    const uint32_t reserve = script.byte() % 8;
    pakt::Packer packer(buffer, reserve);
    check(packer.start() == earlier + reserve);

    std::vector<Item> items;
    uint64_t expectedSize = 0;
    int longStrings = 0;
    // The end of the script is tested between items only, so the last item may be completed with
    // zeros.
    while (!script.done() && items.size() < 256) {
        Item item;
        item.kind = static_cast<Item::Kind>(script.byte() % 7);
        // Long strings are slow to build: a few per input are enough.
        if (item.kind == Item::LongString && ++longStrings > 3)
            item.kind = Item::String;
        switch (item.kind) {
        case Item::U8:
            item.value = script.byte();
            packer.pushUint8(static_cast<uint8_t>(item.value));
            expectedSize += 1;
            break;
        case Item::U16:
            item.value = script.number(2);
            packer.pushUint16(static_cast<uint16_t>(item.value));
            expectedSize += 2;
            break;
        case Item::U32:
            item.value = script.number(4);
            packer.pushUint32(item.value);
            expectedSize += 4;
            break;
        case Item::Bytes:
        case Item::String:
            item.bytes.resize(script.byte());
            for (char &c : item.bytes)
                c = static_cast<char>(script.byte());
            if (item.kind == Item::Bytes) {
                packer.pushBytes(item.bytes.data(), static_cast<uint32_t>(item.bytes.size()));
                expectedSize += item.bytes.size();
            } else {
                packer.pushString(item.bytes);
                expectedSize += 2 + item.bytes.size();
            }
            break;
        case Item::LongString:
            // At 65,536 bytes and beyond the string goes out empty.
            item.bytes.assign(65535 + script.byte() % 3, static_cast<char>(script.byte()));
            packer.pushString(item.bytes);
            // The sizes tried are 65,535 to 65,537: the first takes 65,537 bytes with its prefix,
            // the other two take 2.
            expectedSize += 2 + (item.bytes.size() <= 65535 ? item.bytes.size() : 0);
            break;
        case Item::Wide:
            item.wide.resize(script.byte());
            for (char16_t &c : item.wide)
                c = static_cast<char16_t>(script.number(2));
            packer.pushWideString(item.wide);
            // The prefix is 4 bytes and each character 2, so 3 characters take 10.
            expectedSize += 4 + 2 * item.wide.size();
            break;
        }
        items.push_back(std::move(item));
    }

    check(packer.messageSize() == expectedSize);
    check(buffer.size() == packer.start() + expectedSize);
    // Growth in exact whole blocks.
    const uint32_t blocks = (buffer.size() + pakt::kBlockSize - 1) / pakt::kBlockSize;
    check(buffer.blocks() == blocks);
    for (uint32_t i = 0; i < earlier; ++i)
        check(buffer.data()[i] == 0xA0 + i);
    for (uint32_t i = earlier; i < packer.start(); ++i)
        check(buffer.data()[i] == 0);

    pakt::Unpacker unpacker(packer.messageData(), packer.messageSize());
    // The message does not say what kinds it holds, so the pops must follow the order of the
    // pushes. Raw bytes carry no length either; it comes from the item.
    for (const Item &item : items) {
        switch (item.kind) {
        case Item::U8:
            check(unpacker.popUint8() == item.value);
            break;
        case Item::U16:
            check(unpacker.popUint16() == item.value);
            break;
        case Item::U32:
            check(unpacker.popUint32() == item.value);
            break;
        case Item::Bytes:
            // An empty run of raw bytes reads as the empty view, as written.
            check(unpacker.popBytes(static_cast<uint32_t>(item.bytes.size())) == item.bytes);
            break;
        case Item::String:
            check(unpacker.popString() == item.bytes);
            break;
        case Item::LongString:
            check(unpacker.popString() == (item.bytes.size() <= 65535 ? item.bytes : std::string()));
            break;
        case Item::Wide:
            check(unpacker.popWideString() == item.wide);
            break;
        }
    }
    // Nothing may be left over, or a pop has read less than its push wrote.
    check(unpacker.remaining() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The limit of 65,536 bytes keeps the size within the 32 bits popsStayInRange casts it to.
    if (size > 1 << 16)
        return 0;
    Script popScript(data, size);
    popsStayInRange(data, size, popScript);
    // A fresh script, as the first one has moved on: both properties read the input from its first
    // byte.
    Script pushScript(data, size);
    roundTrip(pushScript);
    return 0;
}
