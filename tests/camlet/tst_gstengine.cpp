// The GStreamer engine with real pipelines on loopback: one engine publishes the test pattern,
// others discover and subscribe to it in the same process.
#include "gstenginefixture.h"

#include "testpattern.h"

#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using camlet::testing::freeLoopbackPort;
using camlet::testing::loopbackSettings;
using camlet::testing::RecordedEngine;
using ::testing::ElementsAre;

namespace {

constexpr int kWaitMs = 10000;

TEST(GstEngine, PublishedStreamIsDiscoveredSubscribedAndEndsWithThePublisher)
{
    const quint16 port = freeLoopbackPort();
    RecordedEngine teacher(loopbackSettings(port, 7));
    RecordedEngine student(loopbackSettings(port, 9));
    ASSERT_TRUE(teacher.publish()) << teacher.statuses().join(", ").toStdString();

    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("stream 300 7"); }, kWaitMs));
    student.camlet().startSubscribeVideo(7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !student.frames().empty(); }, kWaitMs))
        << student.statuses().join(", ").toStdString();

    const camlet::testing::SeenFrame &frame = student.frames().front();
    EXPECT_EQ(frame.uid, 7u);
    EXPECT_EQ(frame.header.biSize, 40u);
    EXPECT_EQ(frame.header.biWidth, 320);
    EXPECT_EQ(frame.header.biHeight, -240);
    EXPECT_EQ(frame.header.biBitCount, 32);
    EXPECT_EQ(frame.bits.size(), 320u * 240u * 4u);
    // The test pattern's capture stamp survives encoding: the picture is the teacher's own.
    ASSERT_TRUE(frame.stampUs.has_value());
    EXPECT_LT(camlet::gst::stampAgeUs(*frame.stampUs, camlet::gst::stampClockUs()), 2'000'000);

    teacher.camlet().stopVideoPublish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("stream 301 7"); }, kWaitMs))
        << student.statuses().join(", ").toStdString();
    EXPECT_THAT(teacher.statuses(), ElementsAre("camera 100", "publish 200", "publish 201", "publish 204"));
    EXPECT_THAT(student.distinctStatuses(),
                ElementsAre("stream 300 7", "subscribe 402 7", "subscribe 406 7", "stream 301 7"));
}

} // namespace
