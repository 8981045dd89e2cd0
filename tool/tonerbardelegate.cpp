/*
 * Draws a table cell whose text is a percentage as a filled bar with the text over it. LevelOf
 * turns text such as "45.50%" into a level from 0 to 100, or -1 when the text is not a percentage.
 * paint draws such cells as the item panel, a grey track, a fill in proportion to the level and
 * then the text; any other cell gets the default drawing.
 */
#include "tonerbardelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace {
// Below this level the bar turns to the warning colour.
constexpr double c_dLowLevel = 20.0;
} // namespace

TonerBarDelegate::TonerBarDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Returns -1 when the text has no trailing '%' or no number; "150%" gives 100 and "-3%" gives 0.
double TonerBarDelegate::LevelOf(const QString& strText) {
    QString str = strText.trimmed();
    if (!str.endsWith(QLatin1Char('%')))
        return -1.0;
    str.chop(1);
    bool bOk = false;
    const double d = str.toDouble(&bOk);
    // d != d holds only for NaN, which qBound would not clamp.
    if (!bOk || d != d)
        return -1.0;
    return qBound(0.0, d, 100.0);
}

void TonerBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const double dLevel = LevelOf(opt.text);
    if (dLevel < 0.0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget* pWidget = opt.widget;
    QStyle* pStyle = pWidget != nullptr ? pWidget->style() : QApplication::style();

    // Background and selection first, then the bar, then the text on top of both.
    pStyle->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, pWidget);
    const QRect rectTrack = opt.rect.adjusted(2, 3, -2, -3);
    if (rectTrack.width() > 0 && rectTrack.height() > 0) {
        // Rounded to the nearest pixel: a 100-pixel track at 45.5% fills int(45.5 + 0.5) = 46.
        const int iFill = static_cast<int>(rectTrack.width() * dLevel / 100.0 + 0.5);
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xE6, 0xE6, 0xE6));
        painter->drawRect(rectTrack);
        if (iFill > 0) {
            painter->setBrush(dLevel < c_dLowLevel ? QColor(0xF0, 0xA0, 0x50)
                                                   : QColor(0x8C, 0xC8, 0x8C));
            painter->drawRect(QRect(rectTrack.left(), rectTrack.top(), iFill, rectTrack.height()));
        }
        painter->restore();
    }
    // The text is drawn with no background and without the selection and focus states, so the
    // style does not paint over the bar. A selected cell still gets the highlighted text colour.
    QStyleOptionViewItem optText(opt);
    optText.backgroundBrush = QBrush();
    if (optText.state & QStyle::State_Selected) {
        optText.palette.setColor(QPalette::Text, optText.palette.color(QPalette::HighlightedText));
        optText.state &= ~QStyle::State_Selected;
    }
    optText.state &= ~QStyle::State_HasFocus;
    pStyle->drawControl(QStyle::CE_ItemViewItem, &optText, painter, pWidget);
}
