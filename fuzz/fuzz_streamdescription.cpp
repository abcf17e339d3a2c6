// Texts and pixels the video engine reads from outside: the stream address of its settings, a
// user id, the stream description a publisher serves, and the capture stamp of a decoded frame.
// Each parse either refuses or gives a value that reads back the same.
//
// Input: one byte choosing the reader (modulo 4), then its bytes. For the stamp reader, two
// bytes of width and two of height (little-endian, at most 4096 x 256) precede the pixels.
#include "streamdescription.h"
#include "testpattern.h"

#include <QByteArrayList>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace camlet::gst;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t *bytes = data + 1;
    const size_t length = size - 1;
    const QString text
        = QString::fromUtf8(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(length));
    switch (data[0] % 4) {
    case 0:
        if (const std::optional<StreamAddress> address = parseStreamAddress(text)) {
            if (address->port == 0 || !address->path.startsWith('/') || address->host.isEmpty())
                std::abort();
            // The address it writes is one it reads back as the same.
            if (!(parseStreamAddress(address->url()) == address))
                std::abort();
            (void)address->isLoopback();
        }
        break;
    case 1:
        if (const std::optional<quint32> uid = parseUserId(text)) {
            bool ok = false;
            if (text.toULongLong(&ok) != *uid || !ok)
                std::abort();
        }
        break;
    case 2:
        if (const std::optional<quint32> uid = publisherUidFromDescription(bytes, length)) {
            // An id comes only from a whole line "a=x-camlet-uid:<id>" whose value reads as it.
            const QByteArray description = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes),
                                                                   static_cast<qsizetype>(length));
            const QByteArray prefix = QByteArray("a=") + kUidAttribute + ':';
            bool named = false;
            for (QByteArray line : description.split('\n')) {
                if (line.endsWith('\r'))
                    line.chop(1);
                if (line.startsWith(prefix)
                    && parseUserId(QString::fromLatin1(line.mid(prefix.size()))) == uid)
                    named = true;
            }
            if (!named)
                std::abort();
        }
        break;
    default: {
        if (length < 4)
            return 0;
        const int width = (bytes[0] | bytes[1] << 8) % 4097;
        const int height = (bytes[2] | bytes[3] << 8) % 257;
        const size_t needed = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
        // The pixels in a buffer of exactly their size, so that a read past it is caught.
        std::vector<uint8_t> pixels(needed);
        if (needed > 0)
            std::memcpy(pixels.data(), bytes + 4, std::min(needed, length - 4));
        (void)readCaptureStamp(pixels.empty() ? nullptr : pixels.data(), width * 4, width, height);
        // The same bytes as a luma plane of four times the width, as the delivery reads I420.
        (void)readCaptureStampFromLuma(pixels.empty() ? nullptr : pixels.data(), width * 4, width * 4,
                                       height);
        break;
    }
    }
    return 0;
}
