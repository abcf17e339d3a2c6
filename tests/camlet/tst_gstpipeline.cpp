// The pipeline helper every engine pipeline is built with, and the engine's start-up check of
// the elements those pipelines list.
#include "gstenginefixture.h"

#include "busrouter.h"
#include "enginelog.h"
#include "gsthandle.h"
#include "mainloop.h"
#include "pipeline.h"

#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace camlet::gst;
using camlet::testing::freeLoopbackPort;
using camlet::testing::loopbackSettings;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// The engine's log lines while it lives, without their time and process.
class LogLines
{
public:
    LogLines()
    {
        // The hook captures this object, so it must stay in place until the destructor puts the
        // previous hook back. Nested instances have to end in reverse order, or an ended one would
        // be reinstalled.
        m_previous = setEngineLogHook([this](const std::string &line) {
            // The first "]: " ends the prefix, and adding 3 steps over those characters: "[12]:
            // check: a" is kept as "check: a". A line without that mark is kept whole.
            const size_t text = line.find("]: ");
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
        });
    }
    ~LogLines() { setEngineLogHook(m_previous); }
    std::vector<std::string> lines() const
    {
        // The copy is made under the lock, so a caller can compare it while the hook is still
        // appending.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    EngineLogHook m_previous;
};

class GstPipeline : public ::testing::Test
{
protected:
    // Runs once before the first test of each suite that uses this fixture, the parameterised ones
    // derived from it included. A failure here fails the suite before any element is made.
    static void SetUpTestSuite() { ASSERT_TRUE(ensureGstreamer()); }
};

struct BrokenCase
{
    // Becomes the end of the test's name, so it has to be unique among the cases and made of
    // letters, digits or underscores.
    const char *name;
    const char *factory;
    // The expected text without the leading "check: ", which the test adds from the pipeline's
    // name.
    const char *logged;
};

class PipelineElementRefused
    : public GstPipeline
    , public ::testing::WithParamInterface<BrokenCase>
{
};

TEST_P(PipelineElementRefused, NamedInOneLineAndThePipelineDoesNotStart)
{
    const BrokenCase &c = GetParam();
    LogLines log;
    // The nonexistent element is listed on purpose, so that its case gets past the list check and
    // fails because the element is missing. The other case asks for identity, which is left off
    // the list.
    Pipeline pipeline("check", {"fakesrc", "fakesink", "camletnosuchelement"});
    GstElement *source = pipeline.add("fakesrc");
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(pipeline.isComplete());
    EXPECT_EQ(pipeline.add(c.factory), nullptr);
    EXPECT_FALSE(pipeline.isComplete());
    // What follows the gap cannot link past it.
    EXPECT_FALSE(pipeline.link({source, nullptr}));
    EXPECT_FALSE(pipeline.start());
    // Comparing the whole vector also proves that the refused link and start add no lines of their
    // own after the one from add().
    EXPECT_EQ(log.lines(), std::vector<std::string> {std::string("check: ") + c.logged});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineElementRefused,
    ::testing::Values(
        BrokenCase {"Missing", "camletnosuchelement",
                    "GStreamer element camletnosuchelement is missing; run tools/install-deps.sh"},
        // Built but not listed, it would escape the engine's start-up check.
        BrokenCase {"Unlisted", "identity", "GStreamer element identity is not in this pipeline's list"}),
    [](const ::testing::TestParamInfo<BrokenCase> &info) { return info.param.name; });

TEST_F(GstPipeline, ElementsAreNamedAndLinkedInOrderAndAPairThatDoesNotLinkIsNamed)
{
    LogLines log;
    Pipeline pipeline("check", {"fakesrc", "identity", "fakesink"});
    EXPECT_STREQ(GST_ELEMENT_NAME(pipeline.get()), "camlet-check");
    GstElement *source = pipeline.add("fakesrc", "source");
    GstElement *pass = pipeline.add("identity", "pass");
    GstElement *sink = pipeline.add("fakesink", "sink");
    EXPECT_STREQ(GST_ELEMENT_NAME(source), "source");
    // The pipeline is already the parent once add() returns, before anything is linked.
    EXPECT_EQ(GST_OBJECT_PARENT(sink), GST_OBJECT(pipeline.get()));
    ASSERT_TRUE(pipeline.link({source, pass, sink}));
    auto sourcePad = Handle<GstPad>::adopt(gst_element_get_static_pad(source, "src"));
    auto passPad = Handle<GstPad>::adopt(gst_element_get_static_pad(pass, "sink"));
    // Both gst_element_get_static_pad and gst_pad_get_peer return a new reference, which adopt
    // takes over without adding another. The peer of the source's pad being the sink pad of pass
    // shows the link follows the list's order.
    EXPECT_EQ(Handle<GstPad>::adopt(gst_pad_get_peer(sourcePad.get())).get(), passPad.get());
    EXPECT_TRUE(log.lines().empty());

    // A sink has no source pad to link from.
    EXPECT_FALSE(pipeline.link({sink, source}));
    EXPECT_FALSE(pipeline.isComplete());
    // The names are those given to add(), not the factory names fakesink and fakesource pads would
    // suggest.
    EXPECT_EQ(log.lines(), std::vector<std::string> {"check: sink does not link to source"});
}

TEST_F(GstPipeline, PlaysWatchedUntilDestroyedAndNoHandlerRunsAfter)
{
    // The loop, the router and everything the handler captures are declared outside the inner
    // block, so they outlive the pipeline.
    MainLoopThread loop;
    BusRouter router(loop);
    std::atomic<int> handled {0};
    std::atomic<bool> playing {false};
    ElementHandle kept;
    {
        Pipeline pipeline("check", {"videotestsrc", "fakesink"});
        GstElement *source = pipeline.add("videotestsrc");
        g_object_set(source, "is-live", TRUE, nullptr);
        ASSERT_TRUE(pipeline.link({source, pipeline.add("fakesink")}));
        // Takes a reference of its own, so the element's state can still be read after the
        // Pipeline object is gone.
        kept = ElementHandle::ref(pipeline.get());
        // Watching comes before start(), so the messages of the start itself reach the handler.
        pipeline.watch(router, [&](GstMessage *message) {
            ++handled;
            GstState state = GST_STATE_NULL;
            // The elements inside the pipeline post state changes too; only the pipeline's own
            // message says that the whole of it is playing.
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED
                && GST_MESSAGE_SRC(message) == GST_OBJECT(kept.get())) {
                gst_message_parse_state_changed(message, nullptr, &state, nullptr);
                if (state == GST_STATE_PLAYING)
                    playing = true;
            }
        });
        ASSERT_TRUE(pipeline.start());
        EXPECT_TRUE(QTest::qWaitFor([&] { return playing.load(); }, camlet::testing::kEngineWaitMs));
    }
    // Read after the block has destroyed the pipeline, so a handler run from here on would raise
    // the count above this value.
    const int handledAtEnd = handled;
    EXPECT_EQ(GST_STATE(kept.get()), GST_STATE_NULL);
    // Whatever the stop posted stays unhandled.
    loop.invoke([] {});
    EXPECT_EQ(handled.load(), handledAtEnd);
}

// Every element the engine's pipelines build from is checked when the engine starts: with one
// taken out of the registry the engine does not start, and says which.
struct StartUpCase
{
    const char *name;
    const char *factory;
    bool pushMode;
};

class EngineStartUpCheck
    : public GstPipeline
    , public ::testing::WithParamInterface<StartUpCase>
{
};

TEST_P(EngineStartUpCheck, AnElementAPipelineNeedsIsMissingAndNamed)
{
    const StartUpCase &c = GetParam();
    GstRegistry *registry = gst_registry_get();
    // The handle holds a reference to the factory, which keeps it alive while it is out of the
    // registry so that the same object can be put back.
    auto feature = Handle<GstElementFactory>::adopt(gst_element_factory_find(c.factory));
    ASSERT_TRUE(feature) << c.factory;
    // The registry is shared by the whole process. No ASSERT may stand between here and the
    // matching add, because its early return would leave the element missing for the tests that
    // follow.
    gst_registry_remove_feature(registry, GST_PLUGIN_FEATURE(feature.get()));
    bool inited = true;
    std::vector<std::string> lines;
    {
        // Declared before the engine and so destroyed after it, which keeps the hook in place for
        // the engine's whole life.
        LogLines log;
        EngineSettings settings = loopbackSettings(freeLoopbackPort(), 7);
        if (c.pushMode)
            settings.publishMode = EngineSettings::PublishMode::Push;
        GstEngine engine(settings);
        inited = engine.initVideo(QString());
        lines = log.lines();
    }
    gst_registry_add_feature(registry, GST_PLUGIN_FEATURE(feature.get()));
    EXPECT_FALSE(inited);
    // Other lines may be logged as well, so one match is enough here, unlike the exact comparison
    // in the pipeline tests.
    EXPECT_THAT(
        lines,
        Contains(std::string("GStreamer element ") + c.factory + " is missing; run tools/install-deps.sh"));
}

// The last field selects push mode: the probe sink and the two RTMP elements are checked with it
// set, the other four with the mode loopbackSettings gives.
INSTANTIATE_TEST_SUITE_P(Cases, EngineStartUpCheck,
                         ::testing::Values(StartUpCase {"CameraDecoder", "jpegdec", false},
                                           StartUpCase {"Encoder", "x264enc", false},
                                           StartUpCase {"Payloader", "rtph264pay", false},
                                           StartUpCase {"RtspDepayloader", "rtph264depay", false},
                                           StartUpCase {"ProbeSink", "fakesink", true},
                                           StartUpCase {"RtmpSink", "rtmp2sink", true},
                                           StartUpCase {"RtmpDemuxer", "flvdemux", true}),
                         [](const ::testing::TestParamInfo<StartUpCase> &info) { return info.param.name; });

} // namespace
