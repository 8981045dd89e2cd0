// A printer's decoded state with the fields the tests vary: status code, errors, warnings.
// Header only.
#pragma once

#include "printerinfo.h"

namespace TestStates {

inline stPrinterState State(int iStatus, QList<int> listError = {}, QList<int> listWarning = {}) {
    stPrinterState state;
    state.enCurrentStatus = iStatus;
    state.listError = listError;
    state.listWarning = listWarning;
    return state;
}

} // namespace TestStates
