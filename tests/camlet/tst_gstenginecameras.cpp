// Cameras as the engine finds them through GStreamer's device monitor. These machines have no
// camera device, so the test registers a device provider of its own with two cameras: one whose
// stream ends after a few frames (unplugged while open) and one that cannot be opened (busy).
#include "gstenginefixture.h"

#include "devicemonitor.h"
#include "gsthandle.h"

#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using camlet::testing::freeLoopbackPort;
using camlet::testing::kEngineWaitMs;
using camlet::testing::loopbackSettings;
using camlet::testing::RecordedEngine;
using ::testing::ElementsAre;

namespace {

// A camera of the fake provider; what it opens depends on its name.
struct FakeCamera
{
    GstDevice parent;
};
struct FakeCameraClass
{
    GstDeviceClass parent_class;
};
G_DEFINE_TYPE(FakeCamera, fake_camera, GST_TYPE_DEVICE)

GstElement *fakeCameraCreateElement(GstDevice *device, const gchar *name)
{
    camlet::gst::GCharsOwned display(gst_device_get_display_name(device));
    if (g_str_has_suffix(display.get(), "(busy)")) {
        // Fails when it starts, before any frame, as a camera held by another program does.
        GstElement *source = gst_element_factory_make("filesrc", name);
        g_object_set(source, "location", "/nonexistent/camera", nullptr);
        return source;
    }
    GstElement *source = gst_element_factory_make("videotestsrc", name);
    g_object_set(source, "is-live", TRUE, "num-buffers", 15, nullptr);
    return source;
}

void fake_camera_class_init(FakeCameraClass *klass)
{
    GST_DEVICE_CLASS(klass)->create_element = fakeCameraCreateElement;
}
void fake_camera_init(FakeCamera *) { }

struct FakeProvider
{
    GstDeviceProvider parent;
};
struct FakeProviderClass
{
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(FakeProvider, fake_provider, GST_TYPE_DEVICE_PROVIDER)

GstDevice *fakeCamera(const char *name, const char *caps)
{
    auto parsed = camlet::gst::CapsHandle::adopt(gst_caps_from_string(caps));
    return GST_DEVICE(g_object_new(fake_camera_get_type(), "display-name", name, "caps", parsed.get(),
                                   "device-class", "Video/Source", nullptr));
}

GList *fakeProviderProbe(GstDeviceProvider *)
{
    // Listed out of order: the engine sorts by name.
    GList *devices = nullptr;
    devices = g_list_append(
        devices,
        fakeCamera("Fake Camera B (busy)", "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"));
    devices = g_list_append(devices,
                            fakeCamera("Fake Camera A (ends)",
                                       "video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1; "
                                       "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"));
    return devices;
}

void fake_provider_class_init(FakeProviderClass *klass)
{
    GST_DEVICE_PROVIDER_CLASS(klass)->probe = fakeProviderProbe;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Fake cameras",
                                                  "Source/Video", "Cameras for the engine's tests",
                                                  "Lectern");
}
void fake_provider_init(FakeProvider *) { }

class GstEngineCameras : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
        ASSERT_TRUE(gst_device_provider_register(nullptr, "camletfakecameras", GST_RANK_PRIMARY,
                                                 fake_provider_get_type()));
    }
};

TEST_F(GstEngineCameras, DevicesAreListedByNameBeforeTheTestPattern)
{
    RecordedEngine engine(loopbackSettings(freeLoopbackPort(), 7));
    QStringList names;
    EXPECT_EQ(engine.camlet().getCameraList(names), 3);
    EXPECT_THAT(names,
                ElementsAre("Fake Camera A (ends)", "Fake Camera B (busy)", camlet::gst::kTestPatternName));
}

TEST_F(GstEngineCameras, CameraLostWhileOpenReports103)
{
    RecordedEngine engine(loopbackSettings(freeLoopbackPort(), 7));
    QStringList names;
    engine.camlet().getCameraList(names);
    engine.camlet().setCameraIndex(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.saw("camera 103"); }, kEngineWaitMs))
        << engine.statuses().join(", ").toStdString();
    EXPECT_THAT(engine.statuses(), ElementsAre("camera 100", "camera 103"));
    // It was captured in the largest mode within 1280 x 720, converted for the preview.
    ASSERT_FALSE(engine.frames().empty());
    EXPECT_EQ(engine.frames().front().header.biWidth, 320);
    EXPECT_EQ(engine.frames().front().header.biHeight, -240);
}

TEST_F(GstEngineCameras, CameraThatCannotBeOpenedReports101)
{
    RecordedEngine engine(loopbackSettings(freeLoopbackPort(), 7));
    QStringList names;
    engine.camlet().getCameraList(names);
    engine.camlet().setCameraIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.saw("camera 101"); }, kEngineWaitMs))
        << engine.statuses().join(", ").toStdString();
    EXPECT_THAT(engine.statuses(), ElementsAre("camera 101"));
    EXPECT_EQ(engine.frameCount(), 0);
}

} // namespace
