/*
 * Turns printer state into what the tray shows. PrinterTrayState ranks one printer, and
 * WorstTrayState takes the largest rank over all rows, relying on the enum's order. TrayBadgeColor
 * maps a state to a colour, and BadgedTrayIcon draws that colour as a dot over the base icon at
 * several sizes. TrayToolTipText builds the tool tip with one line per row.
 */
#include "statusbadge.h"

#include "printercodes.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>

#include <cmath>

// The order of the checks sets precedence. A printer with codes in its error list reports Error
// even when off-line, and an off-line printer with warnings reports OffLine.
enTrayState PrinterTrayState(const stPrinterState& state) {
    if (!state.listError.isEmpty() || state.enCurrentStatus == PRINTER_STATUS_ERROR)
        return enTrayState::Error;
    if (state.enCurrentStatus == PRINTER_STATUS_OFFLINE ||
        state.enCurrentStatus == PRINTER_STATUS_UNKNOWN)
        return enTrayState::OffLine;
    if (!state.listWarning.isEmpty() || state.enCurrentStatus == PRINTER_STATUS_VERSION_MISMATCH)
        return enTrayState::Warning;
    return enTrayState::AllWell;
}

enTrayState WorstTrayState(const QList<stTrayRow>& listRow) {
    enTrayState enWorst = enTrayState::None;
    for (const stTrayRow& row : listRow) {
        // The enum values are compared as integers, starting from None. An empty list therefore
        // returns None, and any row outranks None.
        if (static_cast<int>(row.enState) > static_cast<int>(enWorst))
            enWorst = row.enState;
    }
    return enWorst;
}

QColor TrayBadgeColor(enTrayState enState) {
    switch (enState) {
    case enTrayState::Error:
        return QColor(0xd3, 0x2f, 0x2f);
    case enTrayState::Warning:
        return QColor(0xff, 0xa0, 0x00);
    case enTrayState::OffLine:
        return QColor(0x8e, 0x8e, 0x8e);
    case enTrayState::AllWell:
        return QColor(0x2e, 0xa0, 0x43);
    case enTrayState::None:
        break;
    }
    // None gives an invalid QColor, which BadgedTrayIcon takes as the sign to return the base icon
    // unchanged.
    return QColor();
}

QIcon BadgedTrayIcon(const QIcon& iconBase, enTrayState enState) {
    const QColor color = TrayBadgeColor(enState);
    if (!color.isValid())
        return iconBase;
    QIcon icon;
    // Each size gets its own pixmap, so QIcon can hand the tray the one closest to its panel size.
    for (int iSize : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap pm(iSize, iSize);
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        painter.setRenderHint(QPainter::Antialiasing);
        iconBase.paint(&painter, QRect(0, 0, iSize, iSize));
        // A dot of half the icon's size, ringed in white so that it stands out on dark and
        // light panels alike.
        const double dDiameter = std::max(7.0, iSize * 0.5);
        const double dRing = std::max(1.0, iSize / 16.0);
        const QRectF rect(iSize - dDiameter, iSize - dDiameter, dDiameter, dDiameter);
        painter.setPen(QPen(Qt::white, dRing));
        painter.setBrush(color);
        // The ring's pen is centred on the outline, so the ellipse is inset by half the ring width
        // to keep the stroke inside the pixmap.
        painter.drawEllipse(rect.adjusted(dRing / 2, dRing / 2, -dRing / 2, -dRing / 2));
        // At 16 px the dot is only 8 px wide, so the mark is drawn only from 22 px upward.
        if ((enState == enTrayState::Error || enState == enTrayState::Warning) && iSize >= 22) {
            // An exclamation mark in the dot for the states that need a look.
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            const double dCx = rect.center().x();
            // At 32 px the dot is 16 px and the bar is max(1.5, 16/7) ≈ 2.29 px wide. The bar
            // spans 20% to 58% of the dot's height, and the point is centred at 76%.
            const double dW = std::max(1.5, dDiameter / 7.0);
            const double dTop = rect.top() + dDiameter * 0.2;
            painter.drawRect(QRectF(dCx - dW / 2, dTop, dW, dDiameter * 0.38));
            painter.drawEllipse(QPointF(dCx, rect.top() + dDiameter * 0.76), dW * 0.6, dW * 0.6);
        }
        painter.end();
        icon.addPixmap(pm);
    }
    return icon;
}

QString TrayToolTipText(const QString& strTitle, const QList<stTrayRow>& listRow) {
    QStringList listLine{strTitle};
    for (const stTrayRow& row : listRow) {
        // Negative toner means no status has arrived yet, so the line leaves the toner and
        // forecast out.
        if (row.dToner < 0.0) {
            listLine << QCoreApplication::translate("StatusBadge", "%1: %2")
                            .arg(row.strName, row.strStatusText);
        } else {
            QString strLine =
                QCoreApplication::translate("StatusBadge", "%1: %2, 碳粉 %3%")
                    .arg(row.strName, row.strStatusText, QString::number(std::lround(row.dToner)));
            if (!row.strForecast.isEmpty())
                strLine +=
                    QCoreApplication::translate("StatusBadge", "（%1）").arg(row.strForecast);
            listLine << strLine;
        }
    }
    // The title is always the first line, even when there are no rows.
    return listLine.join(QLatin1Char('\n'));
}
