/*
 * Builds the controller after its host and engine; end can run twice, since the QPointer becomes
 * null.
 */
#include "livecontroller.h"

LiveController::LiveController(Api api)
    : engine(std::make_shared<camlet::ScriptedEngine>())
    , factory(engine->factory())
    , m_lectern(new Lectern(api == Api::Present ? &host : nullptr))
{ }

LiveController::~LiveController()
{
    end();
}

void LiveController::end()
{
    delete m_lectern.data();
}
