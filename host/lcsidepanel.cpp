/*
 * Builds the form and reports each user edit as a key and a text value through sigSettingChanged.
 * Showing settings and refreshing the camera list write to the same widgets, so both raise
 * m_showing meanwhile, which keeps their own changes from being reported as edits. A hand-typed
 * message takes a separate path: it leaves through sigSendManual as plain text, and its outcome is
 * displayed when showSendResult is called.
 */
#include "lcsidepanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Without keyboard tracking a typed number is reported once, on Enter or when the box loses focus;
// otherwise typing 300 would report 3, 30 and 300 as three changes.
QSpinBox *makeSpin(int min, int max)
{
    auto *spin = new QSpinBox;
    spin->setRange(min, max);
    spin->setKeyboardTracking(false);
    return spin;
}

} // namespace

LcSidePanel::LcSidePanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *room = new QGroupBox(tr("Room"));
    auto *form = new QFormLayout(room);

    m_role = new QComboBox;
    m_role->addItems({QStringLiteral("teacher"), QStringLiteral("student")});
    m_uid = makeSpin(0, 1 << 30);
    m_teacherUid = makeSpin(0, 1 << 30);
    m_priv = new QCheckBox(tr("may publish"));
    m_camera = new QComboBox;
    m_camera->setObjectName(QStringLiteral("cameraBox"));
    // Editable, so a camera name can be typed even when the engine's list is empty or lacks it.
    m_camera->setEditable(true);
    auto *refresh = new QPushButton(tr("Cameras"));
    refresh->setToolTip(tr("Ask the engine for its camera list"));
    auto *cameraRow = new QHBoxLayout;
    cameraRow->addWidget(m_camera, 1);
    cameraRow->addWidget(refresh);
    m_gameType = makeSpin(0, 100);
    m_drag = new QCheckBox(tr("allowed"));
    m_voice = new QCheckBox(tr("on"));
    m_maxViewers = makeSpin(0, 100000);
    m_deposit = makeSpin(-1, 1 << 30);
    m_viewVisible = new QCheckBox(tr("visible"));

    form->addRow(tr("Role"), m_role);
    form->addRow(tr("User id"), m_uid);
    form->addRow(tr("Teacher id"), m_teacherUid);
    form->addRow(tr("Publish"), m_priv);
    form->addRow(tr("Camera"), cameraRow);
    form->addRow(tr("Game type"), m_gameType);
    form->addRow(tr("Drag"), m_drag);
    form->addRow(tr("Voice"), m_voice);
    form->addRow(tr("Viewer limit"), m_maxViewers);
    form->addRow(tr("Deposit"), m_deposit);
    form->addRow(tr("Video view"), m_viewVisible);
    layout->addWidget(room);

    auto *manual = new QGroupBox(tr("Send by hand"));
    auto *manualLayout = new QVBoxLayout(manual);
    m_message = new QPlainTextEdit;
    m_message->setPlaceholderText(
        QStringLiteral("{\"cmd\":\"video.setDeposit\",\"data\":{\"deposit\":300}}\n"
                       "{\"window\":\"place\",\"x\":0,\"y\":0,\"width\":320,\"height\":240}"));
    m_message->setMaximumHeight(90);
    auto *send = new QPushButton(tr("Send"));
    m_sendResult = new QLabel;
    m_sendResult->setWordWrap(true);
    manualLayout->addWidget(m_message);
    manualLayout->addWidget(send);
    manualLayout->addWidget(m_sendResult);
    layout->addWidget(manual);
    layout->addStretch(1);

    // Every setting's signal passes through here, so this one test of m_showing mutes them all. A
    // new widget must report through it too, or showSettings would echo its value back as a
    // change.
    auto report = [this](const QString &key, const QString &value) {
        if (!m_showing)
            Q_EMIT sigSettingChanged(key, value);
    };
    // The helper itself may capture by reference because it is used just within this constructor.
    // The connected slot outlives the constructor, so it holds its own copies of report and key.
    auto spin = [&](QSpinBox *box, const QString &key) {
        connect(box, &QSpinBox::valueChanged, this,
                [report, key](int value) { report(key, QString::number(value)); });
    };
    // Check boxes report "1" or "0", so a setting's value is text whatever its widget.
    auto check = [&](QCheckBox *box, const QString &key) {
        connect(box, &QCheckBox::toggled, this,
                [report, key](bool on) { report(key, on ? QStringLiteral("1") : QStringLiteral("0")); });
    };
    connect(m_role, &QComboBox::currentTextChanged, this,
            [report](const QString &role) { report(QStringLiteral("role"), role); });
    spin(m_uid, QStringLiteral("uid"));
    spin(m_teacherUid, QStringLiteral("teacher-uid"));
    check(m_priv, QStringLiteral("priv"));
    // The camera has two ways in: a typed name is reported when editing finishes, a picked one
    // when the item is activated. Listening to the text itself would report each keystroke as
    // another camera.
    connect(m_camera->lineEdit(), &QLineEdit::editingFinished, this,
            [this, report] { report(QStringLiteral("camera"), m_camera->currentText()); });
    connect(m_camera, &QComboBox::activated, this,
            [this, report](int) { report(QStringLiteral("camera"), m_camera->currentText()); });
    spin(m_gameType, QStringLiteral("game-type"));
    check(m_drag, QStringLiteral("drag"));
    check(m_voice, QStringLiteral("voice"));
    spin(m_maxViewers, QStringLiteral("max-viewers"));
    spin(m_deposit, QStringLiteral("deposit"));
    check(m_viewVisible, QStringLiteral("view-visible"));
    connect(refresh, &QPushButton::clicked, this, &LcSidePanel::_onRefreshCameras);
    connect(send, &QPushButton::clicked, this, [this] { Q_EMIT sigSendManual(m_message->toPlainText()); });
}

void LcSidePanel::showSettings(const LcHostSettings &settings)
{
    // The setters below emit their change signals before they return, so the flag has to cover the
    // whole block.
    m_showing = true;
    m_role->setCurrentText(settings.isTeacher() ? QStringLiteral("teacher") : QStringLiteral("student"));
    // A spin box clamps to its range: a deposit of -5 would show as -1. As reporting is muted
    // here, the clamped number is not sent back as a setting.
    m_uid->setValue(settings.uid);
    m_teacherUid->setValue(settings.teacherUid);
    m_priv->setChecked(settings.publishPriv);
    m_camera->setCurrentText(cameraInUse(settings.cameraName));
    m_gameType->setValue(settings.gameType);
    m_drag->setChecked(settings.drag);
    m_voice->setChecked(settings.voice);
    m_maxViewers->setValue(settings.maxViewerCount);
    m_deposit->setValue(settings.deposit);
    m_viewVisible->setChecked(settings.viewVisible);
    m_showing = false;
}

void LcSidePanel::showSendResult(const QString &error)
{
    if (error.isEmpty()) {
        // Clears the red left by an earlier failure.
        m_sendResult->setStyleSheet(QString());
        m_sendResult->setText(tr("Sent."));
    } else {
        m_sendResult->setStyleSheet(QStringLiteral("color: #c0392b"));
        m_sendResult->setText(error);
    }
}

void LcSidePanel::setCameraSource(std::function<QStringList()> source)
{
    m_cameraSource = std::move(source);
    // The source is called at once, so it must be ready to answer when it is handed over.
    _onRefreshCameras();
}

// With A and B listed, an empty name gives A, while C gives C although it is not listed. With no
// cameras listed, an empty name stays empty.
QString LcSidePanel::cameraInUse(const QString &name) const
{
    return name.isEmpty() && m_camera->count() > 0 ? m_camera->itemText(0) : name;
}

void LcSidePanel::_onRefreshCameras()
{
    if (!m_cameraSource)
        return;
    // Read before clear(), which also empties the edit text; the user's choice would be lost
    // otherwise.
    const QString current = m_camera->currentText();
    const QStringList names = m_cameraSource();
    // Clearing and refilling change the current text, and none of that is a choice by the user.
    m_showing = true;
    m_camera->clear();
    m_camera->addItems(names);
    m_camera->setCurrentText(cameraInUse(current));
    m_showing = false;
}
