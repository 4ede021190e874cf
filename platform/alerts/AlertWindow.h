#pragma once

#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QWidget>

class QAbstractButton;
class QPushButton;

namespace qelm {

class AlertCaptionButton;

// What one alert shows, plus a value its owner attaches (for example the message record).
struct AlertMessage {
    QString caption;
    QString text;
    int imageIndex = -1;
    QVariant data;
    // The text of a button in the alert's lower right corner; no button when empty.
    QString buttonText = {};
};

// The manager's times as they were when the alert was raised, in milliseconds.
struct AlertTiming {
    int displayTime = 7000;
    int showDuration = 600;
    int hideDuration = 600;
};

// One desktop alert: a frameless, always-on-top window of 400 x 110 pixels that never takes
// the focus. It slides up into its place, counts its display time down (not while pinned,
// while the mouse is over it or while its menu is open), then slides down out of sight. It may
// step aside for another alert and come back later for the rest of its time.
// The manager owns it, gives it its place and drives its time through advance().
class AlertWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 110;

    enum class Phase { Waiting, SlidingIn, Displayed, SlidingOut, Finished };

    AlertWindow(AlertMessage message, AlertTiming timing, QPixmap picture);

    // GetCurrentMessage: the message the alert shows.
    const AlertMessage& currentMessage() const { return m_message; }
    const AlertTiming& timing() const { return m_timing; }
    Phase phase() const { return m_phase; }
    // Display time still to run; it starts once the alert has slid in.
    int remainingTime() const { return m_remaining; }

    bool isPinned() const;
    void setPinned(bool pinned);
    // Pinned, hovered or with its menu open: the countdown stands still.
    bool isCountdownHeld() const;

    // Close button and right click: slide out now. An alert that has not appeared yet ends.
    void dismiss();
    // Gives its place up for now (a displayed alert only): slides out and waits again with
    // the display time it has left. Not a sight of the user's, and no dismissal.
    void stepAside();
    // Sliding out to wait again.
    bool isSteppingAside() const { return m_steppingAside; }
    // The user closed the alert (close button, right click), clicked its body or pressed its
    // button; an alert that timed out or was closed by its owner has not been seen.
    bool wasSeen() const { return m_seen; }

    QAbstractButton* dropDownButton() const;
    QAbstractButton* pinButton() const;
    QAbstractButton* closeButton() const;
    // The button of AlertMessage::buttonText (null without one); pressing it closes the alert.
    QPushButton* messageButton() const { return m_button; }

    // Used by the manager.
    void start();
    void advance(int ms);
    // Height of the part that has slid into view, 0 to kHeight.
    int visibleHeight() const;
    // Shows the visible part anchored to the bottom edge of `slot`, or hides the window.
    void place(const QRect& slot);
    void setMenuOpen(bool open) { m_menuOpen = open; }

Q_SIGNALS:
    void dropDownRequested(qelm::AlertWindow* window);
    // The alert began to slide out (or ended) before its time was up.
    void dismissed(qelm::AlertWindow* window);
    // A left click on the alert's body (not on a caption button).
    void clicked(qelm::AlertWindow* window);
    // The first time the user has shown that the alert was seen (wasSeen()).
    void seen(qelm::AlertWindow* window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paintText(QPainter& p, const QRect& box) const;
    void markSeen();
    // The user closes the alert.
    void closeBySight();

    AlertMessage m_message;
    AlertTiming m_timing;
    QPixmap m_picture;
    Phase m_phase = Phase::Waiting;
    int m_elapsed = 0; // within the current slide
    int m_remaining = 0;
    bool m_hovered = false;
    bool m_menuOpen = false;
    bool m_seen = false;
    bool m_steppingAside = false;
    AlertCaptionButton* m_dropDown;
    AlertCaptionButton* m_pin;
    AlertCaptionButton* m_close;
    QPushButton* m_button = nullptr;
};

} // namespace qelm
