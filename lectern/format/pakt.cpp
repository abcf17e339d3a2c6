/*
 * Writes values into a growable byte buffer and reads them back, integers in little-endian order
 * and strings behind a byte count. Packer appends to a PacketBuffer it only refers to, after a
 * zero-filled gap, and turns the buffer's false results into PackError. Unpacker walks memory it
 * does not own, which must outlive it and the views it returns; a pop that finds too few bytes
 * gives zero or empty instead of throwing. The bytes carry no type marks, so values must be popped
 * in the order and widths they were pushed.
 */
#include "format/pakt.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace pakt {

namespace {

const char kResizeOverflow[] = "resize buffer overflow";
const char kAppendOverflow[] = "append buffer overflow";

// What an empty view points at, so that callers never see a null data pointer.
const char kEmpty[] = "";

// Lowest byte first whatever the host's own order: 0x1234 in 2 bytes becomes 34 12.
void storeLittleEndian(uint8_t *out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t loadLittleEndian(const uint8_t *in, int bytes)
{
    uint32_t value = 0;
    // Each byte is widened to unsigned before the shift; as a plain int, a high fourth byte
    // shifted by 24 would reach the sign bit.
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

} // namespace

PacketBuffer::PacketBuffer(PacketBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_blocks(std::exchange(other.m_blocks, 0))
{ }

PacketBuffer &PacketBuffer::operator=(PacketBuffer &&other) noexcept
{
    if (this != &other) {
        delete[] m_data;
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_blocks = std::exchange(other.m_blocks, 0);
    }
    return *this;
}

PacketBuffer::~PacketBuffer()
{
    delete[] m_data;
}

// Makes room for n more bytes without changing m_size. On false the buffer is untouched; on true
// the storage may have moved, so earlier pointers into it are stale.
bool PacketBuffer::grow(uint32_t n)
{
    if (n == 0)
        return true;
    // 64-bit arithmetic: size + n may not fit in 32 bits.
    const uint64_t free = uint64_t(m_blocks) * kBlockSize - m_size;
    if (free >= n)
        return true;
    // Rounds the shortfall up to whole blocks: one byte too few gives (1 + kBlockSize - 1) /
    // kBlockSize = 1 extra block.
    const uint64_t needed = m_blocks + (n - free + kBlockSize - 1) / kBlockSize;
    if (needed > kMaxBlocks)
        return false;
    uint8_t *storage = new (std::nothrow) uint8_t[needed * kBlockSize];
    if (!storage)
        return false;
    // The old storage is given up only now that the new one exists, and only the m_size bytes in
    // use are copied.
    if (m_data) {
        std::memcpy(storage, m_data, m_size);
        delete[] m_data;
    }
    m_data = storage;
    m_blocks = static_cast<uint32_t>(needed);
    return true;
}

bool PacketBuffer::resize(uint32_t n, uint8_t fill)
{
    if (n > m_size) {
        if (!grow(n - m_size))
            return false;
        std::memset(m_data + m_size, fill, n - m_size);
    }
    // Shrinking just lowers the size; the blocks stay for later appends.
    m_size = n;
    return true;
}

bool PacketBuffer::append(const void *source, uint32_t n)
{
    if (n == 0)
        return true;
    if (!grow(n))
        return false;
    // The source must not lie in this buffer, since grow may already have freed the storage it
    // pointed into.
    std::memcpy(m_data + m_size, source, n);
    m_size += n;
    return true;
}

Packer::Packer(PacketBuffer &buffer, uint32_t reserve)
    : m_buffer(buffer)
{
    // Content already in the buffer is kept: with 20 bytes present and a reserve of 10, the
    // message starts at offset 30. The sum is 64 bits wide so that it cannot wrap before the limit
    // check.
    const uint64_t start = uint64_t(buffer.size()) + reserve;
    if (start > kMaxCapacity || !buffer.resize(static_cast<uint32_t>(start), 0))
        throw PackError(kResizeOverflow);
    m_start = static_cast<uint32_t>(start);
}

Packer::~Packer() = default;

const uint8_t *Packer::messageData() const
{
    // The buffer has no storage yet when it was empty, the reserve was 0 and nothing has been
    // pushed.
    if (!m_buffer.data() || m_start > m_buffer.capacity())
        return reinterpret_cast<const uint8_t *>(kEmpty);
    return m_buffer.data() + m_start;
}

uint32_t Packer::messageSize() const
{
    // A buffer since cut below m_start counts as an empty message; the plain subtraction would
    // wrap to a huge size.
    return m_buffer.size() > m_start ? m_buffer.size() - m_start : 0;
}

void Packer::reserveItem(uint64_t n)
{
    // Room for the whole item first, so that a failed push leaves no half-written item.
    if (n > std::numeric_limits<uint32_t>::max() || !m_buffer.grow(static_cast<uint32_t>(n)))
        throw PackError(kAppendOverflow);
}

void Packer::append(const void *source, uint32_t n)
{
    if (!m_buffer.append(source, n))
        throw PackError(kAppendOverflow);
}

Packer &Packer::pushUint8(uint8_t value)
{
    append(&value, 1);
    return *this;
}

Packer &Packer::pushUint16(uint16_t value)
{
    uint8_t bytes[2];
    storeLittleEndian(bytes, value, 2);
    append(bytes, 2);
    return *this;
}

Packer &Packer::pushUint32(uint32_t value)
{
    uint8_t bytes[4];
    storeLittleEndian(bytes, value, 4);
    append(bytes, 4);
    return *this;
}

Packer &Packer::pushBytes(const void *source, uint32_t n)
{
    append(source, n);
    return *this;
}

Packer &Packer::pushString(const char *source, uint32_t n)
{
    // A text over the limit does not throw: it is written as a zero length with no bytes, which
    // reads back as an empty string.
    if (n > kMaxStringBytes)
        return pushUint16(0);
    reserveItem(2 + uint64_t(n));
    pushUint16(static_cast<uint16_t>(n));
    return pushBytes(source, n);
}

Packer &Packer::pushString(std::string_view text)
{
    // Tested before the cast to 32 bits, which would cut a size of 2^32 + 1 down to 1.
    if (text.size() > kMaxStringBytes)
        return pushUint16(0);
    return pushString(text.data(), static_cast<uint32_t>(text.size()));
}

Packer &Packer::pushWideString(std::u16string_view text)
{
    // The byte count is 32 bits wide: checked in 64 bits, so a huge text cannot wrap it.
    const uint64_t byteCount = 2 * uint64_t(text.size());
    // The 4 subtracted are the count prefix, so total below fits in 32 bits too. The text "ab" has
    // byteCount 4 and total 8.
    if (byteCount > std::numeric_limits<uint32_t>::max() - 4)
        throw PackError(kAppendOverflow);
    reserveItem(4 + byteCount);
    const uint32_t at = m_buffer.size();
    const uint32_t total = static_cast<uint32_t>(4 + byteCount);
    if (!m_buffer.resize(at + total))
        throw PackError(kAppendOverflow);
    // Taken after the resize, because growing can replace the storage.
    uint8_t *out = m_buffer.data() + at;
    storeLittleEndian(out, static_cast<uint32_t>(byteCount), 4);
    out += 4;
    for (char16_t unit : text) {
        storeLittleEndian(out, unit, 2);
        out += 2;
    }
    return *this;
}

// Null data forces the size to 0, so every later pop takes its too-short path and the pointer is
// never read.
Unpacker::Unpacker(const void *data, uint32_t size)
    : m_cursor(data ? static_cast<const uint8_t *>(data) : reinterpret_cast<const uint8_t *>(kEmpty))
    , m_remaining(data ? size : 0)
{ }

Unpacker::~Unpacker() = default;

uint8_t Unpacker::popUint8()
{
    // A short read leaves the cursor in place, and its 0 looks the same as a stored 0.
    if (m_remaining < 1)
        return 0;
    const uint8_t value = *m_cursor;
    ++m_cursor;
    --m_remaining;
    return value;
}

uint16_t Unpacker::popUint16()
{
    if (m_remaining < 2)
        return 0;
    const uint16_t value = static_cast<uint16_t>(loadLittleEndian(m_cursor, 2));
    m_cursor += 2;
    m_remaining -= 2;
    return value;
}

uint32_t Unpacker::popUint32()
{
    if (m_remaining < 4)
        return 0;
    const uint32_t value = loadLittleEndian(m_cursor, 4);
    m_cursor += 4;
    m_remaining -= 4;
    return value;
}

std::string_view Unpacker::popBytes(uint32_t n)
{
    // All or nothing: asking for 5 bytes with 3 left gives an empty view and keeps the 3. The view
    // points into the source memory without copying.
    if (n == 0 || n > m_remaining)
        return std::string_view(kEmpty, 0);
    const std::string_view view(reinterpret_cast<const char *>(m_cursor), n);
    m_cursor += n;
    m_remaining -= n;
    return view;
}

std::string Unpacker::popString()
{
    const uint16_t length = popUint16();
    // If fewer bytes remain than the length says, the result is empty, yet the two length bytes
    // have been consumed.
    return std::string(popBytes(length));
}

std::u16string Unpacker::popWideString()
{
    const uint32_t byteCount = popUint32();
    const std::string_view bytes = popBytes(byteCount);
    // An odd count rounds down: 5 bytes give 2 units, and the fifth is consumed but dropped.
    std::u16string text(bytes.size() / 2, u'\0');
    const auto *in = reinterpret_cast<const uint8_t *>(bytes.data());
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(loadLittleEndian(in + 2 * i, 2));
    return text;
}

Unpacker &Unpacker::operator>>(std::string &text)
{
    // The old text is replaced even when the pop fails, leaving it empty.
    text = popString();
    return *this;
}

Unpacker &Unpacker::operator>>(std::u16string &text)
{
    text = popWideString();
    return *this;
}

Marshallable::~Marshallable() = default;

std::ostream &Marshallable::trace(std::ostream &os) const
{
    return os << "trace Marshallable [ not immplement ]";
}

} // namespace pakt
