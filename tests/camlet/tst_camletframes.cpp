// Decoded frames through Camlet: the bytes behind sigVideoData stay valid until every slot has
// run on Camlet's thread, whichever thread produced them and whatever the producer does with its
// own buffer afterwards; frames whose bitmap info cannot be read whole never reach a slot.
#include "camlet.h"
#include "enginebackend.h"
#include "scriptedengine.h"

#include <QByteArray>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kAppId = 0x200004B;

camlet::BitmapInfoHeader header(qint32 width, qint32 height, quint16 bitCount,
                                quint32 compression = camlet::kBiRgb)
{
    camlet::BitmapInfoHeader h {};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bitCount;
    h.biCompression = compression;
    return h;
}

QByteArray bytesOf(const void *data, std::size_t size)
{
    return QByteArray(static_cast<const char *>(data), qsizetype(size));
}

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xff);
    return bytes;
}

// What one slot saw of a frame, copied while the slot ran.
struct SeenFrame
{
    QByteArray info; // the first 40 bytes behind bm
    QByteArray bits;
    quint32 length;
    quint32 uid;
    QThread *thread;
    int releasedBefore; // adopted buffers already released when the slot ran
    bool dataIsNull;
};

class CamletFrameTest : public ::testing::Test
{
protected:
    // Two slots, as the frame and a second reader would be: both must see the whole frame.
    void watch(int slotCount = 2)
    {
        for (int i = 0; i < slotCount; ++i) {
            QObject::connect(&camlet, &Camlet::sigVideoData, &receiver,
                             [this](const unsigned char *data, quint32 nLen, const void *bm, quint32 uid) {
                                 seen.push_back({bytesOf(bm, sizeof(camlet::BitmapInfoHeader)),
                                                 bytesOf(data, nLen), nLen, uid, QThread::currentThread(),
                                                 released.load(), data == nullptr});
                             });
        }
    }

    // Bits in a buffer of the producer's own, adopted by the frame; released counts deleters run.
    camlet::VideoFrame adoptedFrame(const camlet::BitmapInfoHeader &h, const QByteArray &bits, quint32 uid)
    {
        camlet::VideoFrame frame;
        frame.bitmapInfo.assign(reinterpret_cast<const unsigned char *>(&h),
                                reinterpret_cast<const unsigned char *>(&h) + sizeof h);
        auto *buffer = new unsigned char[std::size_t(bits.size())];
        std::memcpy(buffer, bits.constData(), std::size_t(bits.size()));
        frame.bits = std::shared_ptr<const unsigned char>(buffer, [this](const unsigned char *p) {
            delete[] p;
            ++released;
        });
        frame.length = quint32(bits.size());
        frame.uid = uid;
        return frame;
    }

    std::shared_ptr<camlet::ScriptedEngine> engine = std::make_shared<camlet::ScriptedEngine>();
    std::unique_ptr<Camlet> camletOwner = std::make_unique<Camlet>(nullptr, kAppId, engine->createBackend());
    Camlet &camlet = *camletOwner;
    QObject receiver;
    std::vector<SeenFrame> seen;
    std::atomic<int> released {0};
};

// Where the producer runs: on Camlet's thread, or on an engine thread of its own.
struct ProducerCase
{
    const char *name;
    bool onWorker;
};
const ProducerCase kProducers[]
    = {{"producer on Camlet's thread", false}, {"producer on a worker thread", true}};

void produce(bool onWorker, const std::function<void()> &work)
{
    if (onWorker)
        std::thread(work).join();
    else
        work();
}

TEST_F(CamletFrameTest, CopiedFrameSurvivesTheProducerFreeingItsBuffer)
{
    watch();
    const camlet::BitmapInfoHeader h = header(4, 2, 32);
    const QByteArray expected = pattern(4 * 2 * 4, 1);
    for (const ProducerCase &p : kProducers) {
        SCOPED_TRACE(p.name);
        seen.clear();
        produce(p.onWorker, [&] {
            // The producer's own buffers, reused and freed right after the hand-over.
            auto *info = new camlet::BitmapInfoHeader(h);
            auto *bits = new unsigned char[std::size_t(expected.size())];
            std::memcpy(bits, expected.constData(), std::size_t(expected.size()));
            engine->emitVideoFrame(*info, bits, quint32(expected.size()), 1234);
            std::memset(bits, 0xEE, std::size_t(expected.size()));
            std::memset(static_cast<void *>(info), 0xEE, sizeof *info);
            delete[] bits;
            delete info;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }));
        for (const SeenFrame &frame : seen) {
            EXPECT_EQ(frame.info, bytesOf(&h, sizeof h));
            EXPECT_EQ(frame.bits, expected);
            EXPECT_EQ(frame.length, 32u);
            EXPECT_EQ(frame.uid, 1234u);
            EXPECT_EQ(frame.thread, camlet.thread());
        }
    }
}

TEST_F(CamletFrameTest, AdoptedBufferIsReleasedOnlyAfterEverySlotHasRun)
{
    watch();
    const camlet::BitmapInfoHeader h = header(3, -2, 24);
    const QByteArray bits = pattern(12 * 2, 5); // 9 bytes a row, padded to 12
    for (const ProducerCase &p : kProducers) {
        SCOPED_TRACE(p.name);
        seen.clear();
        released = 0;
        produce(p.onWorker, [&] { engine->emitVideoFrame(adoptedFrame(h, bits, 42)); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return released.load() == 1; }));
        ASSERT_EQ(seen.size(), 2u);
        for (const SeenFrame &frame : seen) {
            EXPECT_EQ(frame.releasedBefore, 0);
            EXPECT_EQ(frame.bits, bits);
            EXPECT_EQ(frame.info, bytesOf(&h, sizeof h));
            EXPECT_EQ(frame.uid, 42u);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(released.load(), 1);
    }
}

TEST_F(CamletFrameTest, FramesAndStatusesOfAWorkerArriveInTheirOrder)
{
    std::vector<QByteArray> order;
    QObject::connect(
        &camlet, &Camlet::sigSubscribeStatus, &receiver,
        [&](camlet::SubscribeStatus s, quint32) { order.push_back(QByteArray::number(int(s))); });
    QObject::connect(&camlet, &Camlet::sigVideoData, &receiver,
                     [&](const unsigned char *data, quint32 nLen, const void *, quint32) {
                         order.push_back("frame " + bytesOf(data, nLen).toHex());
                     });
    const camlet::BitmapInfoHeader h = header(1, 1, 32);
    std::thread([&] {
        engine->emitSubscribeStatus(camlet::SubscribeStatus::Loading, 7);
        const unsigned char first[4] = {1, 2, 3, 4};
        engine->emitVideoFrame(h, first, 4, 7);
        engine->emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7);
        const unsigned char second[4] = {5, 6, 7, 8};
        engine->emitVideoFrame(h, second, 4, 7);
    }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<QByteArray> {"402", "frame 01020304", "406", "frame 05060708"}));
}

TEST_F(CamletFrameTest, FramesPendingWhenCamletGoesAreReleasedUndelivered)
{
    watch(1);
    const camlet::BitmapInfoHeader h = header(2, 2, 32);
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            engine->emitVideoFrame(adoptedFrame(h, pattern(16, i), 9));
    }).join();
    EXPECT_EQ(released.load(), 0);

    camletOwner.reset();
    EXPECT_EQ(released.load(), 3);
    EXPECT_FALSE(engine->isAttached());
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.empty());
}

TEST_F(CamletFrameTest, OnlyFramesWhoseBitmapInfoCanBeReadWholeAreDelivered)
{
    auto withMasks = [](camlet::BitmapInfoHeader h, std::size_t extra) {
        std::vector<unsigned char> info(sizeof h + extra, 0xAB);
        std::memcpy(info.data(), &h, sizeof h);
        return info;
    };
    camlet::BitmapInfoHeader v4 = header(2, 2, 32, camlet::kBiBitfields);
    v4.biSize = 108; // masks inside the header
    camlet::BitmapInfoHeader claimsV4 = header(2, 2, 32);
    claimsV4.biSize = 108;
    const std::vector<unsigned char> plain = withMasks(header(2, 2, 32), 0);

    struct Case
    {
        const char *name;
        std::vector<unsigned char> info;
        bool withBits;
        quint32 length;
        bool delivered;
    };
    const Case cases[] = {
        {"plain 32-bit frame", plain, true, 16, true},
        {"header one byte short", std::vector<unsigned char>(plain.begin(), plain.end() - 1), true, 16,
         false},
        {"no bitmap info at all", {}, true, 16, false},
        {"header claiming more bytes than it has", withMasks(claimsV4, 0), true, 16, false},
        {"longer header present whole", withMasks(claimsV4, 108 - 40), true, 16, true},
        {"bit-field masks missing", withMasks(header(2, 2, 32, camlet::kBiBitfields), 8), true, 16, false},
        {"bit-field masks present", withMasks(header(2, 2, 32, camlet::kBiBitfields), 12), true, 16, true},
        {"masks inside a longer header", withMasks(v4, 108 - 40), true, 16, true},
        {"length without bits", plain, false, 16, false},
        {"empty frame", plain, false, 0, true},
    };
    watch(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        camlet::VideoFrame frame;
        frame.bitmapInfo = c.info;
        if (c.withBits)
            frame.bits = std::shared_ptr<const unsigned char>(new unsigned char[16](),
                                                              std::default_delete<const unsigned char[]>());
        frame.length = c.length;
        frame.uid = 3;
        const bool readable = frame.isReadable();
        engine->emitVideoFrame(std::move(frame));
        EXPECT_EQ(readable, c.delivered);
        ASSERT_EQ(seen.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(seen[0].info, bytesOf(c.info.data(), sizeof(camlet::BitmapInfoHeader)));
            EXPECT_EQ(seen[0].length, c.length);
            EXPECT_EQ(seen[0].uid, 3u);
            EXPECT_EQ(seen[0].dataIsNull, !c.withBits);
        }
    }
}

// Raw frame pointers cannot outlive the emission, so a receiver on another thread must never be
// handed them through a queued connection; Qt refuses to queue the pointer types.
TEST_F(CamletFrameTest, FramesAreNotQueuedToAReceiverOnAnotherThread)
{
    QThread thread;
    auto *elsewhere = new QObject;
    elsewhere->moveToThread(&thread);
    thread.start();
    std::atomic<int> framesElsewhere {0};
    std::atomic<bool> barrier {false};
    QObject::connect(&camlet, &Camlet::sigVideoData, elsewhere,
                     [&](const unsigned char *, quint32, const void *, quint32) { ++framesElsewhere; });
    // Queued to the same thread after the frame, so it arrives after any queued frame would.
    QObject::connect(&camlet, &Camlet::sigCameraStatus, elsewhere,
                     [&](camlet::CameraStatus) { barrier = true; });

    const camlet::BitmapInfoHeader h = header(1, 1, 32);
    const unsigned char bits[4] = {1, 2, 3, 4};
    engine->emitVideoFrame(h, bits, 4, 1);
    engine->emitCameraStatus(camlet::CameraStatus::Opened);
    EXPECT_TRUE(QTest::qWaitFor([&] { return barrier.load(); }));
    EXPECT_EQ(framesElsewhere.load(), 0);

    thread.quit();
    thread.wait();
    delete elsewhere;
}

} // namespace
