/*
 * Keeps one Prometheus text file up to date from the printers' published states. The observer
 * callbacks store the latest queue list, states by queue name and forecasts by history key under
 * m_mutex, then wake the export's thread. Round() copies these into rows under the lock and
 * formats them outside it. It writes only when the text differs from what was last written and the
 * directory exists. A failed write is tried again at the next wake or after 60 seconds.
 */
#include "metricsexport.h"

#include "printercodes.h"
#include "utillog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// A label value: backslash, double quote and line feed escaped.
QByteArray LabelValue(const QString& str) {
    QByteArray out;
    // Escapes byte by byte on the UTF-8 form; the escaped characters are all ASCII, so multibyte
    // sequences pass through unchanged, e.g. a"b becomes a\"b.
    for (char c : str.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// One metric family: its name, Prometheus type and help text.
struct stFamily {
    const char* szName;
    const char* szType;
    const char* szHelp;
};

// The order here is the order of the families in the file.
const stFamily c_families[] = {
    {"quorin_printer_up", "gauge",
     "Whether the printer answers its status requests (1) or not (0)."},
    {"quorin_printer_status_code", "gauge",
     "The printer's status code (2 off-line, 3 ready, 8 printing, ...)."},
    {"quorin_printer_error", "gauge", "An error the printer reports, by its condition code."},
    {"quorin_printer_warning", "gauge", "A warning the printer reports, by its condition code."},
    {"quorin_printer_toner_remaining_percent", "gauge", "Remaining toner in percent."},
    {"quorin_printer_pages_total", "counter", "Pages the printer has printed in its life."},
    {"quorin_printer_toner_days_left", "gauge",
     "Days until the toner cartridge is empty, at the pace of the last 30 days."},
};

} // namespace

MetricsExport::MetricsExport(const QString& strDir) : m_strDir(strDir) {}

MetricsExport::~MetricsExport() {
    RemovePrinterObserver(this);
}

QString MetricsExport::FileName() {
    return QStringLiteral("quorin_q381_printers.prom");
}

void MetricsExport::Start() {
    m_thread.Start([this](bool /*bStopping*/) { return Round(); });
}

void MetricsExport::QueuesChanged(const QList<stPrinterInfo>& listQueue) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listQueue = listQueue;
        // Keeps only states of queues still listed, so a removed queue drops out of the next
        // export.
        QHash<QString, stPrinterState> hashKeep;
        for (const stPrinterInfo& info : listQueue) {
            auto it = m_hashState.constFind(info.strName);
            if (it != m_hashState.constEnd())
                hashKeep.insert(info.strName, it.value());
        }
        m_hashState = hashKeep;
    }
    // Woken after the lock is released, so the thread's Round() does not wait on the lock this
    // call holds.
    m_thread.Wake();
}

void MetricsExport::PrinterStateChanged(const stPrinterInfo& info, const stPrinterState& state) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hashState.insert(info.strName, state);
    }
    m_thread.Wake();
}

void MetricsExport::ForecastChanged(const QString& strKey, const stTonerForecast& forecast) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hashForecast.insert(strKey, forecast);
    }
    m_thread.Wake();
}

void MetricsExport::ServiceStopping() {
    // What the file says stays until the service runs again; its age is in the collector's
    // own node_textfile_mtime_seconds.
    m_thread.Stop(std::chrono::milliseconds(2000));
}

// For each family, the HELP and TYPE lines are written even with no rows, then one line per row
// chosen by the family's name.
QByteArray MetricsExport::Format(const QList<stExportRow>& listRow) {
    QByteArray out;
    for (const stFamily& family : c_families) {
        out += QByteArray("# HELP ") + family.szName + ' ' + family.szHelp + '\n';
        out += QByteArray("# TYPE ") + family.szName + ' ' + family.szType + '\n';
        const QByteArray baName(family.szName);
        for (const stExportRow& row : listRow) {
            const stPrinterState& s = row.stState;
            const QByteArray baLabels =
                "queue=\"" + LabelValue(row.stInfo.strName) + "\",model=\"" +
                LabelValue(row.stInfo.enType) + "\",serial=\"" +
                LabelValue(HistoryWriter::SerialNumber(row.stInfo, s)) + '"';
            // Values are printed with up to 15 significant digits, e.g. 7350 hundredths of toner
            // gives 73.5.
            auto line = [&out, &baName, &baLabels](const QByteArray& baExtra, double dValue) {
                out += baName + '{' + baLabels + baExtra + "} " +
                       QByteArray::number(dValue, 'g', 15) + '\n';
            };
            if (baName == "quorin_printer_up") {
                // Only the off-line status counts as not answering.
                line(QByteArray(), s.enCurrentStatus == PRINTER_STATUS_OFFLINE ? 0 : 1);
            } else if (baName == "quorin_printer_status_code") {
                line(QByteArray(), s.enCurrentStatus);
            } else if (baName == "quorin_printer_error" || baName == "quorin_printer_warning") {
                const QList<int>& list =
                    baName == "quorin_printer_error" ? s.listError : s.listWarning;
                // A repeated code is written once, since a second line would repeat the same
                // series; [5,5,7] gives code="5" and code="7".
                QList<int> listSeen;
                for (int iCode : list) {
                    if (listSeen.contains(iCode))
                        continue;
                    listSeen.append(iCode);
                    line(",code=\"" + QByteArray::number(iCode) + '"', 1);
                }
            } else if (baName == "quorin_printer_toner_remaining_percent") {
                // The sample's time is irrelevant here: only its toner, in hundredths of a
                // percent, is used.
                const stHistorySample sample = HistoryWriter::SampleOf(row.stInfo, s, 0);
                line(QByteArray(), static_cast<double>(sample.dwToner) / 100.0);
            } else if (baName == "quorin_printer_pages_total") {
                // Printers of the family report no page counts.
                if (s.dwPrinterNumOfPages > 0)
                    line(QByteArray(), static_cast<double>(s.dwPrinterNumOfPages));
            } else if (row.bDays) {
                line(QByteArray(), static_cast<double>(row.iDaysLeft));
            }
        }
    }
    return out;
}

ObserverThread::Clock::time_point MetricsExport::Round() {
    QList<stExportRow> listRow;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Rows follow the queue list's order; a queue with no state yet gets no row.
        for (const stPrinterInfo& info : qAsConst(m_listQueue)) {
            auto it = m_hashState.constFind(info.strName);
            if (it == m_hashState.constEnd())
                continue;
            stExportRow row;
            row.stInfo = info;
            row.stState = it.value();
            const auto itForecast =
                m_hashForecast.constFind(HistoryWriter::PrinterKey(info, row.stState));
            if (itForecast != m_hashForecast.constEnd() && itForecast.value().bDays) {
                row.bDays = true;
                row.iDaysLeft = itForecast.value().iDaysLeft;
            }
            listRow.append(row);
        }
    }
    const QByteArray baText = Format(listRow);
    // Returning the maximum time point means no timed retry: the thread sleeps until the next
    // wake.
    if (baText == m_baWritten || !QFileInfo(m_strDir).isDir())
        return ObserverThread::Clock::time_point::max();

    const QString strDir = QDir(m_strDir).absolutePath() + QLatin1Char('/');
    const QString strFinal = strDir + FileName();
    // Not "*.prom": the collector never reads a half-written file.
    const QString strTemp = strDir + QLatin1Char('.') + FileName() + QStringLiteral(".tmp");
    // A leftover temporary file would make the NewOnly open fail.
    QFile::remove(strTemp);
    QFile file(strTemp);
    bool bOk = file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
               file.write(baText) == baText.size() && file.flush();
    file.close();
    // Mode 0644 lets the collector read the file; rename() replaces the final file in one step
    // within the same directory.
    bOk = bOk &&
          file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ReadGroup | QFileDevice::ReadOther) &&
          std::rename(QFile::encodeName(strTemp).constData(),
                      QFile::encodeName(strFinal).constData()) == 0;
    if (!bOk) {
        QFile::remove(strTemp);
        // Only the first failure of a run is logged, not every retry.
        if (!m_bFailed)
            QLOG("export: cannot write %s", strFinal.toLocal8Bit().constData());
        m_bFailed = true;
        // Tried again at the next change, or in a minute.
        return ObserverThread::Clock::now() + std::chrono::seconds(60);
    }
    if (m_bFailed)
        QLOG("export: written again");
    m_bFailed = false;
    // Updated only on success, so a text that failed to write is written again on the next round.
    m_baWritten = baText;
    return ObserverThread::Clock::time_point::max();
}
