// A live controller over a recording host and a scripted engine, for the tests that drive the
// plug-in the way a host does. The controller is built at once, against `host` or against no
// host at all.
//
// The controller may end while the fixture lives: a test deletes it, or it deletes itself through
// Lectern::destroy or the connection callback. So the fixture watches it through a QPointer
// instead of owning it outright, and deletes it at the end only if it is still there.
#ifndef LECTERN_TESTS_SUPPORT_LIVECONTROLLER_H
#define LECTERN_TESTS_SUPPORT_LIVECONTROLLER_H

#include "enginebackend.h"
#include "hostchannel/lcdata.h"
#include "lclectern.h"
#include "lcuitranscall.h"
#include "recordinghost.h"
#include "scriptedengine.h"

#include <QPointer>

#include <memory>

class LiveController
{
public:
    enum class Api { Present, Null };

    explicit LiveController(Api api = Api::Present);
    LiveController(const LiveController &) = delete;
    LiveController &operator=(const LiveController &) = delete;
    ~LiveController();

    // The controller; null once it has ended.
    Lectern *lectern() const { return m_lectern; }
    LcUiCall &call() const { return *lectern()->uiCall(); }
    LcData &data() const { return *lectern()->data(); }
    // Ends the controller now, if it is still there.
    void end();

    RecordingHost host;
    std::shared_ptr<camlet::ScriptedEngine> engine;
    camlet::ScopedBackendFactory factory;

private:
    QPointer<Lectern> m_lectern;
};

#endif // LECTERN_TESTS_SUPPORT_LIVECONTROLLER_H
