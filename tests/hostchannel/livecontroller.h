// A live controller over a recording host and a scripted engine, for the tests that drive the
// host channel the way a host does.
#ifndef LECTERN_TESTS_HOSTCHANNEL_LIVECONTROLLER_H
#define LECTERN_TESTS_HOSTCHANNEL_LIVECONTROLLER_H

#include "enginebackend.h"
#include "hostchannel/lcdata.h"
#include "lclectern.h"
#include "lcuitranscall.h"
#include "recordinghost.h"
#include "scriptedengine.h"

#include <memory>

class LiveController
{
public:
    enum class Api { Present, Null };

    explicit LiveController(Api api = Api::Present)
        : engine(std::make_shared<camlet::ScriptedEngine>())
        , factory(engine->factory())
        , lectern(std::make_unique<Lectern>(api == Api::Present ? &host : nullptr))
    { }

    LcUiCall &call() const { return *lectern->uiCall(); }
    LcData &data() const { return *lectern->data(); }

    RecordingHost host;
    std::shared_ptr<camlet::ScriptedEngine> engine;
    camlet::ScopedBackendFactory factory;
    std::unique_ptr<Lectern> lectern;
};

#endif // LECTERN_TESTS_HOSTCHANNEL_LIVECONTROLLER_H
