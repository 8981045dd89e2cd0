#include "statereasons.h"

#include "printerstatusenum.h"
#include "utillanguagectrl.h"

namespace StateReasons {

namespace {

// The keyword of each condition code without its severity suffix, by enErrorStatus value. The
// keywords are the registered printer-state-reasons that CUPS and the desktops know; a condition
// that none of them names is "other", and the message says what it is.
const char* const c_apszConditionKeyword[c_iErrorStatusCount] = {
    "other",                           // 0 unknown condition
    "other",                           // 1 fuser unit error
    "laser-failure",                   // 2 laser damage
    "other",                           // 3 no scanner detected
    "other",                           // 4 printer breakdown
    "other",                           // 5 printer temperature high
    "cover-open",                      // 6 front cover open
    "other",                           // 7 cartridge with an unsupported serial number
    "other",                           // 8 printer and cartridge do not match
    "other",                           // 9 toner cartridge invalid
    "other",                           // 10 cartridge error
    "toner-low",                       // 11 toner low
    "toner-empty",                     // 12 toner empty, printing on lowers the quality
    "toner-empty",                     // 13 toner empty, replace the cartridge
    "toner-low",                       // 14 toner running out
    "marker-supply-low",               // 15 cartridge life nearly used up
    "marker-supply-empty",             // 16 cartridge life used up
    "marker-toner-cartridge-missing",  // 17 no toner cartridge
    "marker-waste-almost-full",        // 18 waste toner nearly full
    "marker-waste-full",               // 19 waste toner full
    "marker-supply-low",               // 20 cartridge page count near its limit
    "marker-supply-empty",             // 21 cartridge page limit reached
    "subunit-life-almost-over",        // 22 printer about to exceed its design life
    "subunit-life-over",               // 23 printer has exceeded its design life
    "subunit-memory-exhausted",        // 24 printer memory overflow
    "subunit-cooling-down",            // 25 cooling down
    "other",                           // 26 ADF paper jam (the scanner's, not the print path)
    "other",                           // 27 no paper in the ADF
    "other",                           // 28 ADF feed failed
    "other",                           // 29 invalid setting
    "media-empty",                     // 30 paper tray empty
    "media-needed",                    // 31 no paper in the manual feeder
    "input-media-tray-failure",        // 32 manual feeder stopped
    "media-needed",                    // 33 tray (paper source) does not match
    "media-jam",                       // 34 paper jam inside
    "media-jam",                       // 35 paper jam in the tray
    "media-jam",                       // 36 paper jam at the rear
    "input-cannot-feed-size-selected", // 37 paper size does not match
    "other",                           // 38 initial setup error
    "other",                           // 39 flatbed scan error
    "other",                           // 40 ADF scan without paper
    "other",                           // 41 file size exceeds the limit
    "other",                           // 42 printer breakdown
    "other",                           // 43 IP settings error
    "other",                           // 44 IP address conflict
    "other",                           // 45 authentication failed
    "other",                           // 46 authentication timed out
    "other",                           // 47 ADC failure
    "other",                           // 48 24 V MOS breakdown
    "other",                           // 49 outside connections blocked
};

// The printer status codes that are reasons of their own; every other status is none.
struct stStatusKeyword {
    int iStatus;
    const char* pszKeyword;
};
const stStatusKeyword c_astStatusKeyword[] = {
    {PRINTER_STATUS_OFFLINE, "offline-report"},
    {PRINTER_STATUS_VERSION_MISMATCH, "other-warning"},
    {PRINTER_STATUS_ERROR, "other-error"},
};

QString WithSeverity(const char* pszKeyword, enSeverity enLevel) {
    return QString::fromLatin1(pszKeyword) +
           QLatin1String(enLevel == enSeverity::Error ? "-error" : "-warning");
}

QStringList BuildOwnKeywords() {
    QStringList listOwn;
    for (const char* pszKeyword : c_apszConditionKeyword) {
        for (enSeverity enLevel : {enSeverity::Error, enSeverity::Warning}) {
            const QString strKeyword = WithSeverity(pszKeyword, enLevel);
            if (!listOwn.contains(strKeyword))
                listOwn << strKeyword;
        }
    }
    for (const stStatusKeyword& entry : c_astStatusKeyword) {
        const QString strKeyword = QString::fromLatin1(entry.pszKeyword);
        if (!listOwn.contains(strKeyword))
            listOwn << strKeyword;
    }
    return listOwn;
}

} // namespace

QString ConditionKeyword(int iCondition, enSeverity enLevel) {
    if (iCondition < 0 || iCondition >= c_iErrorStatusCount)
        iCondition = 0;
    return WithSeverity(c_apszConditionKeyword[iCondition], enLevel);
}

QString StatusKeyword(int iStatus) {
    for (const stStatusKeyword& entry : c_astStatusKeyword) {
        if (entry.iStatus == iStatus)
            return QString::fromLatin1(entry.pszKeyword);
    }
    return QString();
}

const QStringList& OwnKeywords() {
    static const QStringList s_listOwn = BuildOwnKeywords();
    return s_listOwn;
}

bool IsOwnKeyword(const QString& strKeyword) {
    return OwnKeywords().contains(strKeyword);
}

bool IsOwnMessage(const QString& strMessage) {
    if (strMessage.isEmpty())
        return false;
    for (const QString& strText : c_strErrorDescText) {
        if (strText == strMessage)
            return true;
    }
    return strMessage == c_strStatusLanguageText[2 * PRINTER_STATUS_OFFLINE] ||
           strMessage == c_strStatusLanguageText[2 * PRINTER_STATUS_OFFLINE + 1];
}

stQueueState ForPrinterState(const stPrinterState& state, int iLanguage) {
    stQueueState queue;
    const auto add = [&queue](const QString& strKeyword) {
        if (!strKeyword.isEmpty() && !queue.listReasons.contains(strKeyword))
            queue.listReasons << strKeyword;
    };
    for (int iCondition : state.listError)
        add(ConditionKeyword(iCondition, enSeverity::Error));
    for (int iCondition : state.listWarning)
        add(ConditionKeyword(iCondition, enSeverity::Warning));
    add(StatusKeyword(state.enCurrentStatus));

    if (!state.listError.isEmpty())
        queue.strMessage = ConditionText(state.listError.first(), iLanguage == 0 ? 0 : 1);
    else if (!state.listWarning.isEmpty())
        queue.strMessage = ConditionText(state.listWarning.first(), iLanguage == 0 ? 0 : 1);
    else if (state.enCurrentStatus == PRINTER_STATUS_OFFLINE)
        queue.strMessage = PrinterStatusText(PRINTER_STATUS_OFFLINE, iLanguage == 0 ? 0 : 1);
    return queue;
}

QStringList MergeReasons(const QStringList& listCurrent, const QStringList& listWanted) {
    QStringList listMerged;
    for (const QString& strKeyword : listCurrent) {
        if (strKeyword.isEmpty() || strKeyword == QLatin1String("none") ||
            IsOwnKeyword(strKeyword) || listMerged.contains(strKeyword))
            continue;
        listMerged << strKeyword;
    }
    for (const QString& strKeyword : listWanted) {
        if (!listMerged.contains(strKeyword))
            listMerged << strKeyword;
    }
    return listMerged;
}

} // namespace StateReasons
