// Little-endian packing of the host envelope and the window records: a growable buffer, a
// writer that appends items to it, a reader that never fails, and the base of every record.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pakt {

// Storage grows in whole blocks, never by doubling; a buffer never holds more than 1 GiB.
constexpr uint32_t kBlockSize = 16384;
constexpr uint32_t kMaxBlocks = 65536;
constexpr uint32_t kMaxCapacity = kBlockSize * kMaxBlocks;

// Byte strings carry a 16-bit length; longer ones go out as the empty string.
constexpr uint32_t kMaxStringBytes = 65535;

class PacketError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The only error thrown: "resize buffer overflow" or "append buffer overflow".
class PackError : public PacketError
{
public:
    using PacketError::PacketError;
};

class PacketBuffer
{
public:
    PacketBuffer() = default;
    PacketBuffer(const PacketBuffer &) = delete;
    PacketBuffer &operator=(const PacketBuffer &) = delete;
    PacketBuffer(PacketBuffer &&other) noexcept;
    PacketBuffer &operator=(PacketBuffer &&other) noexcept;
    virtual ~PacketBuffer();

    // Each returns false and leaves content, size and storage unchanged when the buffer
    // would need more than kMaxBlocks blocks or memory cannot be had.
    bool grow(uint32_t n);
    bool resize(uint32_t n, uint8_t fill = 0);
    bool append(const void *source, uint32_t n);

    uint8_t *data() { return m_data; }
    const uint8_t *data() const { return m_data; }
    uint32_t size() const { return m_size; }
    uint32_t blocks() const { return m_blocks; }
    uint32_t capacity() const { return m_blocks * kBlockSize; }

private:
    uint8_t *m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_blocks = 0;
};

// Appends items at the end of a buffer that must outlive it. A push that cannot grow the
// buffer throws PackError and leaves the buffer as it was before that push.
class Packer
{
public:
    explicit Packer(PacketBuffer &buffer, uint32_t reserve = 0);
    Packer(const Packer &) = delete;
    Packer &operator=(const Packer &) = delete;
    virtual ~Packer();

    Packer &pushUint8(uint8_t value);
    Packer &pushUint16(uint16_t value);
    Packer &pushUint32(uint32_t value);
    Packer &pushBytes(const void *source, uint32_t n);
    Packer &pushString(const char *source, uint32_t n);
    Packer &pushString(std::string_view text);
    Packer &pushWideString(std::u16string_view text);

    PacketBuffer &buffer() { return m_buffer; }
    // Offset in the buffer where this packer's message begins.
    uint32_t start() const { return m_start; }
    // The message: the buffer's bytes from start() to its current size.
    const uint8_t *messageData() const;
    uint32_t messageSize() const;

private:
    void append(const void *source, uint32_t n);
    void reserveItem(uint64_t n);

    PacketBuffer &m_buffer;
    uint32_t m_start = 0;
};

// Reads items from bytes owned by someone else. Never throws and never reads outside its
// range: a read that does not fit returns 0 or an empty string and consumes nothing.
class Unpacker
{
public:
    Unpacker(const void *data, uint32_t size);
    virtual ~Unpacker();

    uint8_t popUint8();
    uint16_t popUint16();
    uint32_t popUint32();
    // A view into the caller's bytes, or an empty view when n is 0 or more than remains.
    std::string_view popBytes(uint32_t n);
    // When the length exceeds what remains, its prefix stays consumed and the rest unread.
    std::string popString();
    // An odd last byte of the counted bytes is consumed and dropped.
    std::u16string popWideString();

    Unpacker &operator>>(std::string &text);
    Unpacker &operator>>(std::u16string &text);

    const uint8_t *cursor() const { return m_cursor; }
    uint32_t remaining() const { return m_remaining; }

private:
    const uint8_t *m_cursor;
    uint32_t m_remaining;
};

// Base of every record that travels in a message.
class Marshallable
{
public:
    virtual void marshal(Packer &packer) const = 0;
    virtual void unmarshal(Unpacker &unpacker) = 0;
    virtual ~Marshallable();
    virtual std::ostream &trace(std::ostream &os) const;
};

} // namespace pakt
