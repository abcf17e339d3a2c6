// The publisher's key-frame gate: requests within the gap after a key frame are answered by one
// key frame at its end, not dropped (a joiner whose second request was dropped waited up to a
// second for the encoder's periodic key frame).
#include "webrtcpublisher.h"

#include <gtest/gtest.h>

using camlet::gst::KeyFrameGate;

namespace {

constexpr gint64 kGap = 300'000;

TEST(WebRtcKeyFrames, RequestsWithinTheGapGetOneKeyFrameAtItsEnd)
{
    KeyFrameGate gate(kGap);
    EXPECT_EQ(gate.ask(1'000'000), 0); // the first: at once
    EXPECT_EQ(gate.ask(1'050'000), 250'000); // too soon: a wait to the gap's end
    EXPECT_EQ(gate.ask(1'100'000), -1); // the wait runs already
    EXPECT_EQ(gate.due(1'300'000), 0); // its end: the key frame
    EXPECT_EQ(gate.ask(1'400'000), 200'000);
    EXPECT_EQ(gate.due(1'600'000), 0);
    EXPECT_EQ(gate.ask(2'000'000), 0); // after the gap: at once again
}

TEST(WebRtcKeyFrames, AWaitThatEndsEarlyWaitsForTheRest)
{
    KeyFrameGate gate(kGap);
    ASSERT_EQ(gate.ask(0), 0);
    ASSERT_EQ(gate.ask(100'000), 200'000);
    // A timer that fires a little early asks for the little that is left.
    EXPECT_EQ(gate.due(299'000), 1'000);
    EXPECT_EQ(gate.due(300'000), 0);
}

} // namespace
