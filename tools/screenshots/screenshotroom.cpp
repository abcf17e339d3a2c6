/*
 * Sets up the process-wide state that the scenes' widgets rely on, with the engine factory in
 * place before the first controller is created, and destroys the controller before that state is
 * taken down.
 */
#include "screenshotroom.h"

#include "enginebackend.h"
#include "hostchannel/lcdata.h"
#include "lclectern.h"
#include "log/logger.h"
#include "resources/themeresources.h"
#include "scriptedengine.h"
#include "widget/lcfonts.h"

ScreenshotRoom::ScreenshotRoom()
    : m_engine(std::make_shared<camlet::ScriptedEngine>())
    , m_useEngine(std::make_unique<camlet::ScopedBackendFactory>(m_engine->factory()))
{
    // The controller's trace would mix with the list of files written.
    Logger::instance().setTargetMask(Logger::kInitialTargetMask & ~Logger::TargetConsole);
    lcRegisterThemeResources();
    lcInstallFontSubstitutions();
    reset();
}

ScreenshotRoom::~ScreenshotRoom()
{
    m_controller.reset();
    lcRemoveFontSubstitutions();
}

void ScreenshotRoom::reset()
{
    // Destroyed first so that two controllers never coexist: make_unique would otherwise build the
    // new one before the assignment released the old.
    m_controller.reset();
    m_controller = std::make_unique<Lectern>(nullptr);
}

LcData &ScreenshotRoom::data() const
{
    return *m_controller->data();
}
