// The overlay over the video area while there is no picture: what the camera or the stream is
// doing, the teacher's link to start the camera, the capacity of the live video with its
// upgrade button, and the two capacity prompts.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

class AuthVersionPropmtWidget;
class EduCustomButton;
class EduQLabel;
class LineUpPropmtWidget;
class QLabel;
class QMovie;
class QPixmap;
class QPushButton;

class LcStatusWidget : public QWidget
{
    Q_OBJECT

public:
    // The capacity button and kind come from the room's viewer limit at this moment and do not
    // follow later changes of it.
    explicit LcStatusWidget(QWidget *parent);
    ~LcStatusWidget() override;

    // Shows what a video status code means (camera, publish, stream and subscribe families)
    // and re-centres; emits sigOpenVideoStatus for the codes that open or fail to open video.
    void setStatus(int code);
    // The last code given to setStatus, 0 before the first.
    int currentStatus() const { return m_currentStatus; }
    // Centres the status picture and the loading bar above the middle, the text row below it.
    void recentre();

Q_SIGNALS:
    void sigClose();
    void sigStartUpCamera();
    void sigOpenVideoStatus(bool isStart);

protected:
    void resizeEvent(QResizeEvent *event) override;

private Q_SLOTS:
    void _onRetryPublishClicked();
    void videoUpgrade();
    void onSigShowLineUpPromptTip(bool mouseIn);
    void onSigShowAuthPromptTip(bool show);

private:
    // What the room data model says, or the model's initial values while no controller exists.
    static int32_t viewerLimit();
    static int32_t deposit();
    static int32_t gameType();

    std::unique_ptr<QPixmap> m_startPixmap;
    std::unique_ptr<QPixmap> m_openingPixmap;
    QMovie *m_loadingMovie = nullptr;
    EduQLabel *m_loadingBar = nullptr;
    QLabel *m_statusPicture = nullptr;
    QWidget *m_textRow = nullptr;
    EduQLabel *m_statusText = nullptr;
    EduQLabel *m_retryLink = nullptr;
    EduQLabel *m_closeLink = nullptr;
    QLabel *m_startCameraPicture = nullptr;
    EduQLabel *m_startCameraLink = nullptr;
    QPushButton *m_upgradeButton = nullptr;
    EduCustomButton *m_capacityButton = nullptr;
    // 2: a limited capacity, 3: an unlimited one.
    int32_t m_capacityKind = 2;
    LineUpPropmtWidget *m_lineUpPrompt = nullptr;
    AuthVersionPropmtWidget *m_authPrompt = nullptr;
    int m_currentStatus = 0;
};
