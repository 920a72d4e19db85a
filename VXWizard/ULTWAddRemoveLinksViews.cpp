// The editor's texts (action labels, sizes, dates), shared by its views.
#include "VXWizard/ULTWAddRemoveLinksViews.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

QString LTWActionLabel(TFileRelation relation)
{
    switch (relation) {
    case TFileRelation::CreateNewLink: return QStringLiteral("Create new link");
    case TFileRelation::LinkedFiles: return QStringLiteral("Link together");
    case TFileRelation::NotLinkedFiles: return QStringLiteral("Do not link");
    case TFileRelation::DeleteFile: return QStringLiteral("Delete this file");
    case TFileRelation::FileNotExists: return QStringLiteral("File not exists");
    }
    throw Exception("Unknown action");
}

QString LTWSizeText(int64_t size)
{
    if (size > 2097152) return QStringLiteral("%1 MB").arg(size / 1048576);
    if (size > 2048) return QStringLiteral("%1 KB").arg(size / 1024);
    return QStringLiteral("%1 b").arg(size);
}

QString LTWDateText(double dateTime)
{
    static const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    QDateTime local = zero.addMSecs(static_cast<qint64>(std::llround(dateTime * 86400000.0))).toLocalTime();
    QLocale locale = QLocale::system();
    // Short formats, hours and minutes, keep the column narrow enough to show
    // beside the others at the wizard's first size; without a language of
    // its own the system gets the compact international form.
    bool plain = locale.language() == QLocale::C;
    QString text = plain ? local.date().toString(Qt::ISODate) : locale.toString(local.date(), QLocale::ShortFormat);
    if (local.time() == QTime(0, 0)) return text;
    QString timeFormat =
        plain
            ? QStringLiteral("HH:mm")
            : locale.timeFormat(QLocale::ShortFormat).remove(QLatin1Char('t')).remove(QStringLiteral(":ss")).trimmed();
    return text + QLatin1Char(' ') + locale.toString(local.time(), timeFormat);
}
