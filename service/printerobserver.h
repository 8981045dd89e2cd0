// Parts of the service that follow what the status workers learn (kept history, state shown to
// other programs, exports) without being in a worker's way. Each registers once at start; the
// manager tells them of every change of the watched queues, each worker of every change of its
// printer's published state, and the service's end tells them before the process goes.
#pragma once

#include "printerinfo.h"

#include <QList>

class PrinterObserver {
public:
    virtual ~PrinterObserver() = default;

    // The watched queues changed (the manager's thread; also called on its first pass). Must
    // return quickly: take note and do the work elsewhere.
    virtual void QueuesChanged(const QList<stPrinterInfo>& listQueue) = 0;
    // A worker published a state of its printer that differs in any field from what it
    // published before for the same queue (the worker's thread; any number of workers at
    // once). Must never block on anything slow: a status request waits behind it.
    virtual void PrinterStateChanged(const stPrinterInfo& info, const stPrinterState& state) = 0;
    // The service is about to end (a stop request). May take a little time to leave things
    // tidy, but returns within a second or two.
    virtual void ServiceStopping() {}
};

// Registration; an observer stays registered until removed and must outlive its registration.
void AddPrinterObserver(PrinterObserver* pObserver);
void RemovePrinterObserver(PrinterObserver* pObserver);

// Calls each registered observer in the order of registration. No lock is held while an observer
// runs, so an observer may take locks of its own (never the shared list's).
void NotifyQueuesChanged(const QList<stPrinterInfo>& listQueue);
void NotifyPrinterStateChanged(const stPrinterInfo& info, const stPrinterState& state);
void NotifyServiceStopping();

// Whether two published states are the same in every field.
bool SamePrinterState(const stPrinterState& a, const stPrinterState& b);
