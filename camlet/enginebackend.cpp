/*
 * Copies and checks decoded frames, and holds the process-wide factory that makes new backends. A
 * frame carries all its own state, while the factory is one static that setBackendFactory and
 * createBackend reach only under a shared mutex. A factory set after createBackend has taken its
 * copy affects later calls only.
 */
#include "enginebackend.h"

#include "gst/gstengine.h"

#include <cstring>
#include <mutex>

namespace camlet {

namespace {

std::mutex &factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

BackendFactory &currentFactory()
{
    static BackendFactory factory;
    return factory;
}

quint32 readUint32(const std::vector<unsigned char> &bytes, std::size_t offset)
{
    quint32 value;
    // The bytes carry no alignment promise for a quint32, hence the copy; the caller must have
    // checked that offset + 4 bytes exist.
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

} // namespace

VideoFrame VideoFrame::copyOf(const void *bitmapInfo, std::size_t infoSize, const unsigned char *bits,
                              quint32 length, quint32 uid)
{
    VideoFrame frame;
    if (bitmapInfo && infoSize > 0) {
        const auto *info = static_cast<const unsigned char *>(bitmapInfo);
        frame.bitmapInfo.assign(info, info + infoSize);
    }
    // Otherwise length stays 0 beside the null bits, so the two agree.
    if (bits && length > 0) {
        std::shared_ptr<unsigned char> copy(new unsigned char[length],
                                            std::default_delete<unsigned char[]>());
        std::memcpy(copy.get(), bits, length);
        frame.bits = std::move(copy);
        frame.length = length;
    }
    frame.uid = uid;
    return frame;
}

VideoFrame VideoFrame::copyOf(const BitmapInfoHeader &header, const unsigned char *bits, quint32 length,
                              quint32 uid)
{
    return copyOf(&header, sizeof header, bits, length, uid);
}

bool VideoFrame::isReadable() const
{
    if (bitmapInfo.size() < sizeof(BitmapInfoHeader))
        return false;
    const quint32 headerSize = readUint32(bitmapInfo, offsetof(BitmapInfoHeader, biSize));
    const quint32 compression = readUint32(bitmapInfo, offsetof(BitmapInfoHeader, biCompression));
    // A 40-byte header with kBiBitfields needs 40 + 12 = 52 bytes; a larger header, say 108, needs
    // just its own 108.
    std::size_t needed = headerSize;
    if (compression == kBiBitfields && headerSize == sizeof(BitmapInfoHeader))
        needed += 3 * sizeof(quint32);
    if (bitmapInfo.size() < needed)
        return false;
    return length == 0 || bits != nullptr;
}

EngineBackend::~EngineBackend() = default;

BackendFactory setBackendFactory(BackendFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex());
    // After the swap the parameter holds the previous factory, which is returned.
    std::swap(currentFactory(), factory);
    return factory;
}

std::unique_ptr<EngineBackend> createBackend(IIPCApi *api, int appId)
{
    BackendFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        factory = currentFactory();
    }
    // Called outside the lock, so that a factory may itself set or read the factory.
    if (factory)
        return factory(api, appId);
    return gst::createDefaultBackend();
}

} // namespace camlet
