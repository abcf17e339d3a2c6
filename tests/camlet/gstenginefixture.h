// Real engines on loopback for the engine's tests: each engine gets the test pattern, a free
// port of 127.0.0.1, and a record of what its Camlet reports. Also the engine's settings loaded
// apart from this machine's own.
#ifndef TESTS_CAMLET_GSTENGINEFIXTURE_H
#define TESTS_CAMLET_GSTENGINEFIXTURE_H

#include "camlet.h"
#include "gstengine.h"
#include "loopbackport.h"

#include "enginelog.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace camlet::testing {

// How long a test waits for an engine's status or frame: pipelines start in well under a second,
// a loaded machine may take several.
inline constexpr int kEngineWaitMs = 10000;

// Settings for an engine on 127.0.0.1:port with a small test pattern.
gst::EngineSettings loopbackSettings(quint16 port, quint32 uid);

// One delivered frame, copied in the slot.
struct SeenFrame
{
    BitmapInfoHeader header {};
    std::vector<unsigned char> bits;
    quint32 uid = 0;
    std::optional<quint32> stampUs;
};

class RecordedEngine
{
public:
    explicit RecordedEngine(const gst::EngineSettings &settings);
    ~RecordedEngine();

    Camlet &camlet() { return *m_camlet; }
    gst::GstEngine &engine() { return *m_engine; }

    // Statuses as "camera 100", "publish 201", "stream 300 7", "subscribe 406 7", in order.
    QStringList statuses() const { return m_statuses; }
    // The same with repeats of one status in a row folded into one.
    QStringList distinctStatuses() const;
    bool saw(const QString &status) const { return m_statuses.contains(status); }

    const std::vector<SeenFrame> &frames() const { return m_frames; }
    int frameCount() const { return m_frameCount; }

    // Opens the test pattern and waits for camera status 100.
    bool openTestPattern();
    // Opens the test pattern, publishes, and waits for publish status 201.
    bool publish();
    // Subscribes to the publisher's stream and waits for its first frame.
    bool play(quint32 publisher);

private:
    gst::GstEngine *m_engine = nullptr;
    std::unique_ptr<Camlet> m_camlet;
    QStringList m_statuses;
    std::vector<SeenFrame> m_frames;
    int m_frameCount = 0;
};

// Loading the engine's settings in isolation: an empty environment whose XDG_CONFIG_HOME is a
// folder of the test's own, and the engine's log lines collected.
class EngineSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the settings file that EngineSettings::load reads from m_env.
    void writeIni(const std::string &text);

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    std::vector<std::string> m_log;
    gst::EngineLogHook m_previous;
};

} // namespace camlet::testing

#endif // TESTS_CAMLET_GSTENGINEFIXTURE_H
