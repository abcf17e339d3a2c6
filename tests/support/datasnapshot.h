// Every field of LcData that an incoming command can change, copied out as one value, so that a
// test or a fuzz target can tell exactly which fields a message changed.
#pragma once

#include <QString>
#include <QtGui/qwindowdefs.h>

#include <cstdint>
#include <string>

class LcData;

struct DataSnapshot
{
    // One bit per field, for changedFrom().
    enum Field : uint32_t {
        Uid = 1u << 0,
        Imid = 1u << 1,
        Role = 1u << 2,
        Level = 1u << 3,
        Gender = 1u << 4,
        MaxViewerCount = 1u << 5,
        TeacherUid = 1u << 6,
        ViewVisible = 1u << 7,
        Deposit = 1u << 8,
        PublishPriv = 1u << 9,
        CameraName = 1u << 10,
        Drag = 1u << 11,
        Voice = 1u << 12,
        SwitchStatus = 1u << 13,
        GameType = 1u << 14,
        TopWindow = 1u << 15,
    };

    // The defaults are the values of a new LcData.
    int32_t uid = 0;
    int32_t imid = 0;
    int32_t role = 0;
    int32_t level = 0;
    int32_t gender = 0;
    int32_t maxViewerCount = 0;
    int32_t teacherUid = 0;
    bool viewVisible = false;
    int32_t deposit = -1;
    bool publishPriv = false;
    QString cameraName;
    bool drag = false;
    bool voice = false;
    bool switchStatus = false;
    int32_t gameType = 1;
    WId topWindow = 0;

    static DataSnapshot of(const LcData &data);

    // The Field bits of the fields that differ from `before`.
    uint32_t changedFrom(const DataSnapshot &before) const;
    bool operator==(const DataSnapshot &other) const { return changedFrom(other) == 0; }
    bool operator!=(const DataSnapshot &other) const { return !(*this == other); }

    // "{uid 7, imid 8, ...}", every field.
    std::string describe() const;
};
