// The program's picture, shared by both programs' windows.
#include "VXCommon/Windows/ProductPicture.h"

#include <QPainter>

QPixmap ProductPixmap(int size)
{
    // Two documents sharing one body: the program's picture.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    qreal s = size / 64.0;
    p.scale(s, s);
    p.setPen(QPen(QColor(0x1f, 0x3f, 0x7a), 2));
    p.setBrush(QColor(0xff, 0xff, 0xff));
    p.drawRoundedRect(QRectF(6, 4, 30, 40), 3, 3);
    p.setBrush(QColor(0xe8, 0xf1, 0xff));
    p.drawRoundedRect(QRectF(28, 20, 30, 40), 3, 3);
    p.setPen(QPen(QColor(0x2e, 0x7d, 0x32), 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(18, 24, 14, 10));
    p.drawEllipse(QRectF(30, 30, 14, 10));
    return pixmap;
}
