#pragma once

#include "platform/alerts/AlertStyle.h"

#include <QAbstractButton>

namespace qelm {

// A small flat button of an alert's caption line, drawn in the alert's own colours so that
// it looks the same under every desktop style.
class AlertCaptionButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { DropDown, Pin, Close };
    static constexpr int kSize = 16;

    AlertCaptionButton(Glyph glyph, QWidget* parent);
    Glyph glyph() const { return m_glyph; }
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawPin(QPainter& p, const AlertColours& colours) const;

    Glyph m_glyph;
};

} // namespace qelm
