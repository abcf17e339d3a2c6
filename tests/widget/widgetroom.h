// What the window's widgets need around them in a test: a live controller over a recording host
// and a scripted engine (the widgets reach the room data model and the command channel through
// Lectern::instance()), the theme pictures and the CJK font stand-ins.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "enginebackend.h"
#include "hostchannel/lcdata.h"
#include "lclectern.h"
#include "qstringprinter.h"
#include "recordinghost.h"
#include "resources/themeresources.h"
#include "scriptedengine.h"
#include "widget/lcfonts.h"

class WidgetRoom
{
public:
    WidgetRoom()
    {
        lcRegisterThemeResources();
        lcInstallFontSubstitutions();
    }
    ~WidgetRoom() { lcRemoveFontSubstitutions(); }
    WidgetRoom(const WidgetRoom &) = delete;
    WidgetRoom &operator=(const WidgetRoom &) = delete;

    LcData &data() const { return *controller.data(); }

    // The JSON texts the host accepted, without their envelopes.
    std::vector<std::string> sentCommands() const
    {
        std::vector<std::string> texts;
        for (const std::string &bytes : host.acceptedBytes())
            texts.push_back(bytes.size() >= 10 ? bytes.substr(10) : std::string());
        return texts;
    }

    RecordingHost host;
    std::shared_ptr<camlet::ScriptedEngine> engine = std::make_shared<camlet::ScriptedEngine>();
    camlet::ScopedBackendFactory useScript {engine->factory()};
    Lectern controller {&host};
};
