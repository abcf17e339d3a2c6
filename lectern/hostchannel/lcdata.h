// The room data model: what the host has told the plug-in about the room and the local user.
#ifndef LECTERN_HOSTCHANNEL_LCDATA_H
#define LECTERN_HOSTCHANNEL_LCDATA_H

#include <QObject>
#include <QString>
#include <QtGui/qwindowdefs.h>

#include <cstdint>

// Lecture-card information. No command fills it; the main frame only takes copies.
struct LectureCard
{
    int32_t number1 = 0;
    int32_t number2 = 0;
    QString text1;
    QString text2;
    uint8_t flag = 0;
    int32_t number3 = 0;
    int32_t number4 = 0;
};

// Written by the incoming dispatcher and the controller, read by the controller and the
// window; fields are accessed directly. Values are kept across rooms: nothing is reset when
// the user leaves one.
class LcData : public QObject
{
    Q_OBJECT

public:
    LcData();

    // Stores a new teacher id and emits sigClassInfoArrived(); an equal id changes nothing.
    void setTeacherUid(int32_t uid);
    void setCameraName(const QString &name);
    // The local user teaches this room; never true before either id is known.
    bool isTeacher() const;

    // The local user block, replaced as a whole by "user.SetCurrentUserInfo".
    int32_t m_uid = 0;
    int32_t m_imid = 0;
    int32_t m_role = 0;
    int32_t m_level = 0;
    int32_t m_gender = 0;
    int32_t m_maxViewerCount = 0;

    int32_t m_teacherUid = 0;
    bool m_viewVisible = false;
    LectureCard m_lectureCard;
    int32_t m_deposit = -1;
    bool m_publishPriv = false;
    QString m_cameraName;
    bool m_drag = false;
    bool m_voice = false;
    bool m_switchStatus = false;
    int32_t m_gameType = 1;
    // The host window the main frame lives in (an X11 window id), 0 while there is none.
    WId m_topWindow = 0;

Q_SIGNALS:
    void sigDataVoice(bool offOn);
    void sigClassInfoArrived();
    void sigSubscribeState(int subscribe, int number);
    void sigGameType(int type);
};

#endif // LECTERN_HOSTCHANNEL_LCDATA_H
