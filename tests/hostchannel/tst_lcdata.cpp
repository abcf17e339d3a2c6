// The room data model: initial values, the teacher test and the change signal.
#include "hostchannel/lcdata.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

// Exercises LcData alone, with no controller or host around it. It pins the values a fresh model
// starts with, the order in which its signals are declared, when a user counts as the teacher, and
// that setTeacherUid() stores first and signals only a real change.
TEST(LcDataTest, StartsWithTheDocumentedValues)
{
    const LcData data;
    EXPECT_EQ(data.metaObject()->className(), std::string("LcData"));
    EXPECT_EQ(data.parent(), nullptr);
    EXPECT_EQ(data.m_uid, 0);
    EXPECT_EQ(data.m_imid, 0);
    EXPECT_EQ(data.m_role, 0);
    EXPECT_EQ(data.m_level, 0);
    EXPECT_EQ(data.m_gender, 0);
    EXPECT_EQ(data.m_maxViewerCount, 0);
    EXPECT_EQ(data.m_teacherUid, 0);
    EXPECT_FALSE(data.m_viewVisible);
    // The start value -1 differs from 0, which is a deposit a host can set.
    EXPECT_EQ(data.m_deposit, -1);
    EXPECT_FALSE(data.m_publishPriv);
    EXPECT_TRUE(data.m_cameraName.isEmpty());
    EXPECT_FALSE(data.m_drag);
    EXPECT_FALSE(data.m_voice);
    EXPECT_FALSE(data.m_switchStatus);
    EXPECT_EQ(data.m_gameType, 1);
    EXPECT_EQ(data.m_topWindow, WId(0));

    const LectureCard &card = data.m_lectureCard;
    EXPECT_EQ(card.number1, 0);
    EXPECT_EQ(card.number2, 0);
    EXPECT_TRUE(card.text1.isEmpty());
    EXPECT_TRUE(card.text2.isEmpty());
    EXPECT_EQ(card.flag, 0);
    EXPECT_EQ(card.number3, 0);
    EXPECT_EQ(card.number4, 0);
}

TEST(LcDataTest, SignalsAreDeclaredInTheirOrder)
{
    // The temporary is gone after this statement, but the meta object is static data of the class,
    // so the pointer stays valid.
    const QMetaObject *meta = LcData().metaObject();
    const char *const expected[]
        = {"sigDataVoice(bool)", "sigClassInfoArrived()", "sigSubscribeState(int,int)", "sigGameType(int)"};
    std::vector<std::string> signatures;
    // Starting at methodOffset() leaves out the signals inherited from QObject.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            signatures.emplace_back(meta->method(i).methodSignature().constData());
    }
    EXPECT_EQ(signatures, std::vector<std::string>(std::begin(expected), std::end(expected)));
}

TEST(LcDataTest, IsTeacherNeedsAKnownEqualId)
{
    struct Case
    {
        const char *name;
        int32_t uid;
        int32_t teacherUid;
        bool teacher;
    };
    // Zero stands for an unknown id, so 0 and 0 are equal and still give no teacher. The test is
    // for non-zero rather than positive: -3 and -3 do match.
    const Case cases[] = {
        {"both unknown", 0, 0, false},      {"same id", 7, 7, true},
        {"other teacher", 7, 5, false},     {"teacher known, user not", 0, 5, false},
        {"negative same id", -3, -3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LcData data;
        data.m_uid = c.uid;
        data.m_teacherUid = c.teacherUid;
        EXPECT_EQ(data.isTeacher(), c.teacher);
    }
}

TEST(LcDataTest, SetTeacherUidSignalsOnlyChanges)
{
    LcData data;
    QSignalSpy arrived(&data, &LcData::sigClassInfoArrived);

    // The id is 0 from the start, so this is no change and must stay silent.
    data.setTeacherUid(0);
    EXPECT_EQ(arrived.count(), 0);

    // The new value is stored before the signal, so its slots see it.
    int32_t seen = -1;
    // The connection is direct, as both ends live in this thread, so the slot runs inside
    // setTeacherUid(). Signalling before storing would leave 0 in seen, and no signal at all would
    // leave -1.
    QObject::connect(&data, &LcData::sigClassInfoArrived, &data, [&] { seen = data.m_teacherUid; });
    data.setTeacherUid(5);
    EXPECT_EQ(arrived.count(), 1);
    EXPECT_EQ(seen, 5);

    data.setTeacherUid(5);
    EXPECT_EQ(arrived.count(), 1);

    // Going back to the unknown id is a change like any other.
    data.setTeacherUid(0);
    EXPECT_EQ(arrived.count(), 2);
    EXPECT_EQ(data.m_teacherUid, 0);
}
