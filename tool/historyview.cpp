/*
 * Builds a printer's history view once, from a single Load going c_iReadDays back. From that load
 * come a forecast label, the plot, a list of errors, warnings and off-line times, and a save
 * button. After construction only the widgets, the queue name and the language are kept. SaveCsv
 * loads the whole history again from time 0, formats it with Csv and writes it through QSaveFile.
 */
#include "historyview.h"

#include "historyplot.h"
#include "printercodes.h"
#include "utillanguagectrl.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The time is shown in local time.
QString TimeText(qint64 t) {
    return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A CSV field: quoted when it holds a separator, a quote or a line end; a text that a
// spreadsheet would take as a formula is led by an apostrophe.
QString CsvField(const QString& strIn) {
    QString str = strIn;
    // Any text starting with =, +, -, @, a tab or CR gets a leading apostrophe, so "-5" becomes
    // "'-5".
    if (!str.isEmpty() && QStringLiteral("=+-@\t\r").contains(str.at(0)))
        str.prepend(QLatin1Char('\''));
    // Quoting comes after the apostrophe, so the apostrophe ends up inside the quotes. Inner
    // quotes are doubled, so a"b becomes "a""b".
    if (str.contains(QLatin1Char(',')) || str.contains(QLatin1Char('"')) ||
        str.contains(QLatin1Char('\n')) || str.contains(QLatin1Char('\r'))) {
        str.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        str = QLatin1Char('"') + str + QLatin1Char('"');
    }
    return str;
}

QString EventKindText(const stHistoryEvent& e) {
    switch (e.enKind) {
    case enHistoryEventKind::Error:
        return HistoryView::tr("错误");
    case enHistoryEventKind::Warning:
        return HistoryView::tr("警告");
    case enHistoryEventKind::Status:
        break;
    }
    // A status event is labelled off-line when its code is the off-line code, and status
    // otherwise.
    return e.iCode == PRINTER_STATUS_OFFLINE ? HistoryView::tr("脱机") : HistoryView::tr("状态");
}

QString EventText(const stHistoryEvent& e, int iLanguage) {
    // Status events are worded through PrinterStatusText, and errors and warnings through
    // ConditionText.
    return e.enKind == enHistoryEventKind::Status ? PrinterStatusText(e.iCode, iLanguage)
                                                  : ConditionText(e.iCode, iLanguage);
}

} // namespace

QString HistoryView::DurationText(qint64 iSeconds) {
    // A clock set back while an event lasts makes no negative duration.
    iSeconds = qMax<qint64>(0, iSeconds);
    // For example, 3725 s gives 1 hour 2 minutes, and 90000 s gives 1 day 1 hour.
    if (iSeconds < 60)
        return tr("%1 秒").arg(iSeconds);
    if (iSeconds < 3600)
        return tr("%1 分").arg(iSeconds / 60);
    if (iSeconds < c_iSecondsPerDay)
        return tr("%1 小时 %2 分").arg(iSeconds / 3600).arg(iSeconds % 3600 / 60);
    return tr("%1 天 %2 小时")
        .arg(iSeconds / c_iSecondsPerDay)
        .arg(iSeconds % c_iSecondsPerDay / 3600);
}

HistoryView::HistoryView(const stPrinterInfo& info, int iLanguage, QWidget* parent)
    : QWidget(parent), m_strQueue(info.strName), m_iLanguage(iLanguage) {
    setObjectName(QStringLiteral("historyView"));
    const qint64 tNow = QDateTime::currentSecsSinceEpoch();
    const stQueueHistory history =
        ToolHistory::Load(m_strQueue, tNow - ToolHistory::c_iReadDays * c_iSecondsPerDay);
    m_bHistory = history.bOk;
    // The forecast is worked out from the samples just loaded, without reading the file again.
    // With no history the samples are empty.
    const stTonerForecast forecast = TonerForecast::Compute(history.samples, tNow);

    QVBoxLayout* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* pTitle = new QLabel(tr("历史记录"), this);
    QFont font = pTitle->font();
    font.setBold(true);
    pTitle->setFont(font);
    pLayout->addWidget(pTitle);

    m_pForecast = new QLabel(this);
    m_pForecast->setObjectName(QStringLiteral("forecast"));
    m_pForecast->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!m_bHistory) {
        m_pForecast->setText(ToolHistory::NoHistoryText());
    } else {
        const QString strFigures = ToolHistory::ForecastText(forecast);
        const QString strGap = ToolHistory::GapText(forecast);
        QStringList listPart;
        if (!strFigures.isEmpty())
            listPart << strFigures;
        if (!strGap.isEmpty())
            listPart << strGap;
        // Either part may be empty, and the separator appears only when both are present.
        m_pForecast->setText(tr("碳粉预测：") + listPart.join(tr("；")));
    }
    pLayout->addWidget(m_pForecast);

    m_pPlot = new HistoryPlot(this);
    m_pPlot->SetData(history.samples, history.events, forecast, tNow);
    // A screen reader reads the picture by its name and the forecast above it.
    m_pPlot->setAccessibleName(tr("碳粉历史图"));
    // The description is copied once, after the label's text is final.
    m_pPlot->setAccessibleDescription(m_pForecast->text());
    pLayout->addWidget(m_pPlot, 1);

    m_pList = new QTreeWidget(this);
    m_pList->setObjectName(QStringLiteral("historyList"));
    m_pList->setRootIsDecorated(false);
    m_pList->setUniformRowHeights(true);
    m_pList->setHeaderLabels({tr("类型"), tr("内容"), tr("开始"), tr("结束"), tr("时长")});
    // The errors, warnings and off-line times, newest first.
    QList<QTreeWidgetItem*> listItem;
    // The loop walks backwards to list the newest first, assuming events are stored in time order.
    // It stops at c_iMaxListed rows, and skipped status events do not count toward that limit.
    for (int i = history.events.size() - 1; i >= 0 && listItem.size() < c_iMaxListed; --i) {
        const stHistoryEvent& e = history.events[i];
        if (e.enKind == enHistoryEventKind::Status && e.iCode != PRINTER_STATUS_OFFLINE)
            continue;
        const QString strEnd = e.tEnd == 0 ? tr("至今") : TimeText(e.tEnd);
        listItem.append(
            new QTreeWidgetItem({EventKindText(e), EventText(e, m_iLanguage), TimeText(e.tStart),
                                 strEnd, DurationText((e.tEnd == 0 ? tNow : e.tEnd) - e.tStart)}));
    }
    m_pList->addTopLevelItems(listItem);
    for (int c = 0; c < 5; ++c)
        m_pList->resizeColumnToContents(c);
    m_pList->setMinimumHeight(110);
    pLayout->addWidget(m_pList);

    m_pSave = new QPushButton(tr("保存为 CSV…"), this);
    m_pSave->setObjectName(QStringLiteral("saveCsv"));
    // The button depends on the history seen at opening time; SaveCsv loads again and can still
    // fail.
    m_pSave->setEnabled(m_bHistory);
    connect(m_pSave, &QPushButton::clicked, this, &HistoryView::SlotSaveCsv);
    QHBoxLayout* pButtons = new QHBoxLayout;
    pButtons->addStretch();
    pButtons->addWidget(m_pSave);
    pLayout->addLayout(pButtons);
}

QString HistoryView::ForecastLine() const {
    return m_pForecast->text();
}

QByteArray HistoryView::Csv(const stQueueHistory& history, int iLanguage) {
    struct stRow {
        qint64 t;
        int iOrder;
        QStringList listField;
    };
    QVector<stRow> rows;
    for (const stHistorySample& s : history.samples) {
        // A reading row fills the same twelve columns as the header and leaves the event columns
        // blank.
        rows.append({s.tTime,
                     0,
                     {TimeText(s.tTime), tr("读数"), QString(), QString(), QString(), QString(),
                      QString::number(static_cast<double>(s.dwToner) / 100.0, 'f', 2),
                      QString::number(s.dwWasteToner), QString::number(s.dwOPCRotation),
                      QString::number(s.dwPages), QString::number(s.dwPrints),
                      CsvField(s.strSupplySerial)}});
    }
    for (const stHistoryEvent& e : history.events) {
        // An event row leaves the reading columns blank. Its duration in seconds appears only once
        // the event has ended.
        rows.append({e.tStart,
                     1,
                     {TimeText(e.tStart), EventKindText(e), QString::number(e.iCode),
                      CsvField(EventText(e, iLanguage)), e.tEnd == 0 ? QString() : TimeText(e.tEnd),
                      e.tEnd == 0 ? QString() : QString::number(e.tEnd - e.tStart), QString(),
                      QString(), QString(), QString(), QString(), QString()}});
    }
    // Rows are sorted by time. At equal times readings (0) come before events (1), and rows with
    // equal keys keep their insertion order.
    std::stable_sort(rows.begin(), rows.end(), [](const stRow& a, const stRow& b) {
        return a.t != b.t ? a.t < b.t : a.iOrder < b.iOrder;
    });
    QString str;
    const QStringList listHeader = {tr("时间"),         tr("类型"),           tr("代码"),
                                    tr("内容"),         tr("结束"),           tr("时长(秒)"),
                                    tr("剩余碳粉(%)"),  tr("废粉量"),         tr("鼓转数"),
                                    tr("打印机总页数"), tr("打印机总打印数"), tr("耗材序列号")};
    for (const QString& strField : listHeader)
        str += CsvField(strField) + QLatin1Char(',');
    // The comma after the last header field is removed.
    str.chop(1);
    str += QStringLiteral("\r\n");
    for (const stRow& row : qAsConst(rows))
        str += row.listField.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    // The output starts with the UTF-8 byte order mark, followed by the text as UTF-8.
    return QByteArray("\xEF\xBB\xBF") + str.toUtf8();
}

bool HistoryView::SaveCsv(const QString& strPath) {
    // The whole history is loaded from time 0. Without history it returns false before the file is
    // touched.
    const stQueueHistory history = ToolHistory::Load(m_strQueue, 0);
    if (!history.bOk)
        return false;
    // QSaveFile replaces strPath only on commit, so a failed save leaves an existing file as it
    // was.
    QSaveFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray ba = Csv(history, m_iLanguage);
    // On a short write commit is not called, and the file is discarded.
    return file.write(ba) == ba.size() && file.commit();
}

void HistoryView::SlotSaveCsv() {
    QString strName = m_strQueue;
    // A queue name is a file name here: nothing that leaves the directory.
    strName.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString strSuggested =
        QDir::homePath() + QLatin1Char('/') + strName + QStringLiteral("-history.csv");
    const QString strPath = QFileDialog::getSaveFileName(this, tr("保存历史记录"), strSuggested,
                                                         tr("CSV 文件 (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (strPath.isEmpty())
        return;
    if (!SaveCsv(strPath))
        QMessageBox::warning(this, tr("保存历史记录"), tr("无法保存文件：%1").arg(strPath));
}
