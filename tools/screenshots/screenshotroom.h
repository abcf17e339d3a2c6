// The room every scene renders in: a live controller over a scripted engine (no host, no camera),
// so that widgets find the room data model through Lectern::instance(), plus the theme pictures
// and the CJK font stand-ins the module installs when it loads.
#pragma once

#include <memory>

class LcData;
class Lectern;

namespace camlet {
class ScopedBackendFactory;
class ScriptedEngine;
} // namespace camlet

class ScreenshotRoom
{
public:
    ScreenshotRoom();
    ~ScreenshotRoom();
    ScreenshotRoom(const ScreenshotRoom &) = delete;
    ScreenshotRoom &operator=(const ScreenshotRoom &) = delete;

    // Back to the data model's initial values, so that each scene starts from the same room.
    void reset();
    LcData &data() const;

private:
    std::shared_ptr<camlet::ScriptedEngine> m_engine;
    std::unique_ptr<camlet::ScopedBackendFactory> m_useEngine;
    std::unique_ptr<Lectern> m_controller;
};
