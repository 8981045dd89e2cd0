// Draws the tray tool's icon: a 256 x 256 printer glyph with a transparent background, bold
// shapes and strong contrast so that it still reads at 16 to 24 pixels in a tray.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);

    const QColor colBody(0x1f, 0x5f, 0xa8);  // blue body
    const QColor colDark(0x15, 0x2a, 0x45);  // outline and slot
    const QColor colPaper(0xff, 0xff, 0xff); // paper
    const QColor colLine(0x9a, 0xa8, 0xb8);  // printed lines
    const QColor colLed(0x3c, 0xd0, 0x5a);   // status light

    QPen outline(colDark, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    // Paper sheet entering at the top.
    p.setPen(outline);
    p.setBrush(colPaper);
    p.drawRect(QRectF(70, 14, 116, 92));

    // Printer body.
    p.setBrush(colBody);
    QPainterPath body;
    body.addRoundedRect(QRectF(18, 86, 220, 112), 26, 26);
    p.drawPath(body);

    // Output slot.
    p.setPen(Qt::NoPen);
    p.setBrush(colDark);
    p.drawRoundedRect(QRectF(52, 160, 152, 16), 6, 6);

    // Status light.
    p.setBrush(colLed);
    p.setPen(QPen(colDark, 5));
    p.drawEllipse(QPointF(200, 122), 12, 12);

    // Printed page coming out at the bottom.
    p.setPen(outline);
    p.setBrush(colPaper);
    p.drawRect(QRectF(66, 170, 124, 76));
    p.setPen(QPen(colLine, 10, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(88, 196), QPointF(168, 196));
    p.drawLine(QPointF(88, 222), QPointF(146, 222));
    p.end();

    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
