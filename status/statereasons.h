// A printer's state as the standard IPP keywords that every CUPS client reads from a queue
// (printer-state-reasons) and the one line of text beside them (printer-state-message): the
// table from the condition codes (enErrorStatus) and the printer status codes to the keywords,
// defined here once for the service that publishes them and the tool that looks for them.
#pragma once

#include "printerinfo.h"

#include <QString>
#include <QStringList>

namespace StateReasons {

// Severity of a reported condition: the list the printer reported its code in decides it.
enum class enSeverity { Error, Warning };

// The keyword of a condition code, with the suffix of its severity ("media-jam-error"); codes
// outside the table count as the unknown condition.
QString ConditionKeyword(int iCondition, enSeverity enLevel);
// The keyword of a printer status code ("offline-report"); empty for a status that is no
// reason of its own (ready, printing, ...).
QString StatusKeyword(int iStatus);
// Every keyword the table can give: the ones the service adds to and removes from a queue.
const QStringList& OwnKeywords();
bool IsOwnKeyword(const QString& strKeyword);

// Every text the service can put into printer-state-message, in both languages.
bool IsOwnMessage(const QString& strMessage);

// What a queue shows of its printer's state.
struct stQueueState {
    QStringList listReasons; // errors first, then warnings, then the status; no doubles
    QString strMessage;      // empty: nothing to say
    bool operator==(const stQueueState& other) const {
        return listReasons == other.listReasons && strMessage == other.strMessage;
    }
    bool operator!=(const stQueueState& other) const { return !(*this == other); }
    bool IsEmpty() const { return listReasons.isEmpty() && strMessage.isEmpty(); }
};

// The printer's state as the queue shows it, its message in language column iLanguage of the
// text tables (0 English, 1 Chinese): the first error's text, else the first warning's, else
// the status text of an off-line printer.
stQueueState ForPrinterState(const stPrinterState& state, int iLanguage);

// A queue's reasons after the service's own were replaced by listWanted: every keyword that is
// not the service's stays in its place ("none" and empty ones are dropped), listWanted follows.
QStringList MergeReasons(const QStringList& listCurrent, const QStringList& listWanted);

} // namespace StateReasons
