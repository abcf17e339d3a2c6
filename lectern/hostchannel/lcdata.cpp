/*
 * Updates the room model, announcing a changed teacher id only once it is stored.
 */
#include "hostchannel/lcdata.h"

LcData::LcData()
    : QObject(nullptr)
{ }

void LcData::setTeacherUid(int32_t uid)
{
    if (uid == m_teacherUid)
        return;
    m_teacherUid = uid;
    Q_EMIT sigClassInfoArrived();
}

void LcData::setCameraName(const QString &name)
{
    m_cameraName = name;
}

bool LcData::isTeacher() const
{
    // Both ids start at 0, so equality alone would pass too early.
    return m_teacherUid != 0 && m_teacherUid == m_uid;
}
