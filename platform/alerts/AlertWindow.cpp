/*
 * Implements one desktop alert as a state machine of phases driven only by the manager's advance()
 * calls, with no timer of its own. visibleHeight() derives from the phase and the time elapsed in
 * it, and place() turns that height into window geometry, so the manager advances and then places.
 * dismiss(), stepAside() and start() change the phase directly. The seen, dismissed, clicked and
 * dropDownRequested signals report what the user did.
 */
#include "platform/alerts/AlertWindow.h"

#include "platform/alerts/AlertCaptionButton.h"
#include "platform/alerts/AlertStyle.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <algorithm>
#include <utility>

namespace qelm {
namespace {

constexpr int kPadding = 8;
constexpr int kCaptionTop = 4;
constexpr int kCaptionHeight = 18;
constexpr int kSeparatorY = 25;
constexpr int kBodyTop = 31;
constexpr int kPictureLeft = 10;
constexpr int kPictureTop = 35;
constexpr int kTextIndent = 52; // right of the picture
constexpr int kButtonHeight = 20;
constexpr int kButtonMinWidth = 88;
constexpr int kButtonMargin = 6;
constexpr QChar kEllipsis(0x2026);

// Line breaks of any form become one '\n'; the caption keeps one line.
QString normalisedText(QString text) {
    // CR LF must go first; replacing lone CR first would turn each CR LF into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString oneLine(const QString& text) {
    return normalisedText(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// The text broken into lines that fit `width`, at word boundaries or between any two
// characters where words do not fit (Japanese has no spaces).
QStringList wrappedLines(const QString& text, const QFont& font, int width) {
    QStringList lines;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width makes the layout end this line where text no longer fits; the line's start
            // and length then select its characters.
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines.append(QString());
    }
    return lines;
}

} // namespace

AlertWindow::AlertWindow(AlertMessage message, AlertTiming timing, QPixmap picture)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus)
    , m_message(std::move(message))
    , m_timing(timing)
    , m_picture(std::move(picture))
    , m_remaining(std::max(0, timing.displayTime))
    , m_dropDown(new AlertCaptionButton(AlertCaptionButton::Glyph::DropDown, this))
    , m_pin(new AlertCaptionButton(AlertCaptionButton::Glyph::Pin, this))
    , m_close(new AlertCaptionButton(AlertCaptionButton::Glyph::Close, this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(oneLine(m_message.caption));
    resize(kWidth, kHeight);

    // Buttons go right to left: close at x 378, pin at 360, drop-down at 342, 2 pixels apart.
    int x = kWidth - 6 - AlertCaptionButton::kSize;
    for (AlertCaptionButton* button : {m_close, m_pin, m_dropDown}) {
        button->move(x, kCaptionTop + 1);
        x -= AlertCaptionButton::kSize + 2;
    }
    connect(m_close, &QAbstractButton::clicked, this, &AlertWindow::closeBySight);
    // The pin needs no connection: isPinned() reads its checked state directly.
    connect(m_dropDown, &QAbstractButton::clicked, this,
            [this] { Q_EMIT dropDownRequested(this); });

    if (!m_message.buttonText.isEmpty()) {
        m_button = new QPushButton(m_message.buttonText, this);
        m_button->setFocusPolicy(Qt::NoFocus);
        m_button->setFont(AlertStyle::textFont());
        // At least 88 pixels wide and 6 pixels from the lower right corner, so the button's top is
        // at y 84.
        const int width = std::max(kButtonMinWidth, m_button->sizeHint().width());
        m_button->setGeometry(kWidth - kButtonMargin - width,
                              kHeight - kButtonMargin - kButtonHeight, width, kButtonHeight);
        connect(m_button, &QPushButton::clicked, this, &AlertWindow::closeBySight);
    }
}

void AlertWindow::markSeen() {
    // The seen signal is emitted at most once per alert.
    if (m_seen)
        return;
    m_seen = true;
    Q_EMIT seen(this);
}

void AlertWindow::closeBySight() {
    // Marking seen first makes seen arrive before dismissed.
    markSeen();
    dismiss();
}

bool AlertWindow::isPinned() const {
    return m_pin->isChecked();
}

void AlertWindow::setPinned(bool pinned) {
    m_pin->setChecked(pinned);
}

bool AlertWindow::isCountdownHeld() const {
    return isPinned() || m_hovered || m_menuOpen;
}

QAbstractButton* AlertWindow::dropDownButton() const {
    return m_dropDown;
}
QAbstractButton* AlertWindow::pinButton() const {
    return m_pin;
}
QAbstractButton* AlertWindow::closeButton() const {
    return m_close;
}

void AlertWindow::start() {
    // Only a waiting alert starts; this also brings back one that stepped aside, whose remaining
    // display time was kept.
    if (m_phase != Phase::Waiting)
        return;
    m_phase = Phase::SlidingIn;
    m_elapsed = 0;
}

void AlertWindow::dismiss() {
    const Phase before = m_phase;
    switch (m_phase) {
    case Phase::Waiting:
        m_phase = Phase::Finished;
        break;
    case Phase::SlidingIn: {
        // Slide out from where it is now, not from the full height.
        const int shown = visibleHeight();
        m_phase = Phase::SlidingOut;
        // Keeps the height continuous: with hideDuration 600 and 55 of 110 pixels shown, elapsed
        // becomes 300, and visibleHeight() gives 110 * 300 / 600 = 55 at once.
        m_elapsed = m_timing.hideDuration - m_timing.hideDuration * shown / kHeight;
        break;
    }
    case Phase::Displayed:
        m_phase = Phase::SlidingOut;
        m_elapsed = 0;
        break;
    case Phase::SlidingOut:
        // Closed while stepping aside: it does not come back.
        if (!std::exchange(m_steppingAside, false))
            return;
        break;
    case Phase::Finished:
        break;
    }
    // Emits when the phase changed, or in the stepping-aside case, the only SlidingOut path that
    // reaches here; a Finished alert emits nothing.
    if (m_phase != before || before == Phase::SlidingOut)
        Q_EMIT dismissed(this);
}

void AlertWindow::stepAside() {
    if (m_phase != Phase::Displayed)
        return;
    m_phase = Phase::SlidingOut;
    // m_remaining is left untouched, so the countdown resumes where it stopped after the next
    // start().
    m_elapsed = 0;
    m_steppingAside = true;
}

void AlertWindow::advance(int ms) {
    // Time left over at the end of one phase carries into the next, so one large step
    // ends where many small ones would.
    for (;;) {
        switch (m_phase) {
        case Phase::Waiting:
        case Phase::Finished:
            return;
        case Phase::SlidingIn: {
            // Example: showDuration 600, elapsed 500, advance(1000) takes 100 here, moves to
            // Displayed and takes the other 900 from the remaining time. A zero showDuration
            // switches to Displayed at once.
            const int step = std::min(ms, std::max(0, m_timing.showDuration - m_elapsed));
            m_elapsed += step;
            ms -= step;
            if (m_elapsed < m_timing.showDuration)
                return;
            m_phase = Phase::Displayed;
            m_elapsed = 0;
            break;
        }
        case Phase::Displayed: {
            if (isCountdownHeld())
                return;
            const int step = std::min(ms, m_remaining);
            m_remaining -= step;
            ms -= step;
            if (m_remaining > 0)
                return;
            m_phase = Phase::SlidingOut;
            m_elapsed = 0;
            break;
        }
        case Phase::SlidingOut: {
            const int step = std::min(ms, std::max(0, m_timing.hideDuration - m_elapsed));
            m_elapsed += step;
            ms -= step;
            if (m_elapsed < m_timing.hideDuration)
                return;
            // Leftover time is not carried past this point; an alert stepping aside goes back to
            // Waiting with its flag cleared.
            m_phase = std::exchange(m_steppingAside, false) ? Phase::Waiting : Phase::Finished;
            return;
        }
        }
    }
}

int AlertWindow::visibleHeight() const {
    switch (m_phase) {
    case Phase::SlidingIn:
        // Integer pixels: with showDuration 600 and 300 elapsed, 110 * 300 / 600 = 55. A zero
        // duration counts as fully in while sliding in and fully out while sliding out.
        return m_timing.showDuration <= 0 ? kHeight : kHeight * m_elapsed / m_timing.showDuration;
    case Phase::Displayed:
        return kHeight;
    case Phase::SlidingOut:
        return m_timing.hideDuration <= 0
                   ? 0
                   : kHeight * (m_timing.hideDuration - m_elapsed) / m_timing.hideDuration;
    case Phase::Waiting:
    case Phase::Finished:
        break;
    }
    return 0;
}

void AlertWindow::place(const QRect& slot) {
    const int height = visibleHeight();
    if (height <= 0) {
        hide();
        return;
    }
    // The content stays anchored to the window's top edge, so a lower window shows the top
    // part of the alert rising out of the slot's bottom edge.
    setGeometry(slot.left(), slot.bottom() + 1 - height, kWidth, height);
    // show() runs only while hidden, so later steps just move the window.
    if (!isVisible())
        show();
}

void AlertWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect full(0, 0, kWidth, kHeight);
    const AlertColours colours = AlertStyle::colours(palette());
    QLinearGradient ground(0, 0, 0, kHeight);
    ground.setColorAt(0, colours.gradientTop);
    ground.setColorAt(1, colours.gradientBottom);
    // The whole 400 x 110 face is painted even while the window is shorter; the part below its
    // height is clipped.
    p.fillRect(full, ground);
    p.setPen(colours.border);
    p.drawRect(full.adjusted(0, 0, -1, -1));
    p.setPen(colours.separator);
    p.drawLine(6, kSeparatorY, kWidth - 7, kSeparatorY);

    p.setPen(colours.text);
    p.setFont(AlertStyle::captionFont());
    // The caption ends 4 pixels left of the drop-down button: 342 - 4 - 8 gives 330 pixels of
    // width.
    const QRect captionBox(kPadding, kCaptionTop, m_dropDown->x() - 4 - kPadding, kCaptionHeight);
    p.drawText(
        captionBox, Qt::AlignLeft | Qt::AlignVCenter,
        p.fontMetrics().elidedText(oneLine(m_message.caption), Qt::ElideRight, captionBox.width()));

    int textLeft = kPadding + 2;
    if (!m_picture.isNull()) {
        p.drawPixmap(kPictureLeft, kPictureTop, m_picture);
        textLeft = kTextIndent;
    }
    // The text ends above the button, where there is one.
    const int textBottom = m_button ? m_button->y() - 2 : kHeight - 5;
    paintText(p, QRect(textLeft, kBodyTop, kWidth - kPadding - textLeft, textBottom - kBodyTop));
}

// As many whole lines as fit; when text remains, the last line ends in an ellipsis.
void AlertWindow::paintText(QPainter& p, const QRect& box) const {
    const QFont font = AlertStyle::textFont();
    p.setFont(font);
    const QFontMetrics metrics(font);
    const QStringList lines = wrappedLines(normalisedText(m_message.text), font, box.width());
    // At least one line is always drawn, even when the box is shorter than one line; a 13-pixel
    // line spacing would fit 3 lines in 51 pixels.
    const int fitting = std::max(1, box.height() / metrics.lineSpacing());
    for (int i = 0; i < lines.size() && i < fitting; ++i) {
        QString line = lines[i];
        if (i == fitting - 1 && lines.size() > fitting) {
            // Characters are chopped until line plus ellipsis fits, leaving only the ellipsis when
            // nothing else fits.
            while (!line.isEmpty() && metrics.horizontalAdvance(line + kEllipsis) > box.width())
                line.chop(1);
            line += kEllipsis;
        }
        p.drawText(box.left(), box.top() + i * metrics.lineSpacing() + metrics.ascent(), line);
    }
}

void AlertWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // A right click closes the alert as seen and is accepted without reaching the base class.
        closeBySight();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        markSeen();
        Q_EMIT clicked(this);
    }
    QWidget::mousePressEvent(event);
}

void AlertWindow::enterEvent(QEnterEvent* event) {
    // The hover flag holds the countdown; advance() checks it on every call.
    m_hovered = true;
    QWidget::enterEvent(event);
}

void AlertWindow::leaveEvent(QEvent* event) {
    m_hovered = false;
    QWidget::leaveEvent(event);
}

} // namespace qelm
