/*
 * Copies the state of an LcData into a plain value, compares two such values field by field and
 * prints one as text. Equality in the header rests on changedFrom, so a new field must be added to
 * the copy, the comparison and the description; one left out of the comparison would not count as
 * a difference.
 */
#include "datasnapshot.h"

#include "hostchannel/lcdata.h"

#include <sstream>

DataSnapshot DataSnapshot::of(const LcData &d)
{
    DataSnapshot s;
    s.uid = d.m_uid;
    s.imid = d.m_imid;
    s.role = d.m_role;
    s.level = d.m_level;
    s.gender = d.m_gender;
    s.maxViewerCount = d.m_maxViewerCount;
    s.teacherUid = d.m_teacherUid;
    s.viewVisible = d.m_viewVisible;
    s.deposit = d.m_deposit;
    s.publishPriv = d.m_publishPriv;
    s.cameraName = d.m_cameraName;
    s.drag = d.m_drag;
    s.voice = d.m_voice;
    s.switchStatus = d.m_switchStatus;
    s.gameType = d.m_gameType;
    s.topWindow = d.m_topWindow;
    return s;
}

// Collects one bit per differing field, whichever side is newer. If only uid and role differ, the
// result is 1 | 4 = 5; equal snapshots give 0.
uint32_t DataSnapshot::changedFrom(const DataSnapshot &b) const
{
    uint32_t changed = 0;
    const auto note = [&changed](bool differs, Field field) {
        if (differs)
            changed |= field;
    };
    note(uid != b.uid, Uid);
    note(imid != b.imid, Imid);
    note(role != b.role, Role);
    note(level != b.level, Level);
    note(gender != b.gender, Gender);
    note(maxViewerCount != b.maxViewerCount, MaxViewerCount);
    note(teacherUid != b.teacherUid, TeacherUid);
    note(viewVisible != b.viewVisible, ViewVisible);
    note(deposit != b.deposit, Deposit);
    note(publishPriv != b.publishPriv, PublishPriv);
    note(cameraName != b.cameraName, CameraName);
    note(drag != b.drag, Drag);
    note(voice != b.voice, Voice);
    note(switchStatus != b.switchStatus, SwitchStatus);
    note(gameType != b.gameType, GameType);
    note(topWindow != b.topWindow, TopWindow);
    return changed;
}

// Booleans print as 0 or 1, since the stream keeps its default format. The camera name is quoted
// but not escaped, so a quote inside it appears as it is.
std::string DataSnapshot::describe() const
{
    std::ostringstream os;
    os << "{uid " << uid << ", imid " << imid << ", role " << role << ", level " << level << ", gender "
       << gender << ", maxViewerCount " << maxViewerCount << ", teacherUid " << teacherUid << ", viewVisible "
       << viewVisible << ", deposit " << deposit << ", publishPriv " << publishPriv << ", cameraName \""
       << cameraName.toStdString() << "\", drag " << drag << ", voice " << voice << ", switchStatus "
       << switchStatus << ", gameType " << gameType << ", topWindow " << topWindow << "}";
    return os.str();
}
