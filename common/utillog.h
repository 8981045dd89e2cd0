// Process-wide text log, off until switched on.
#pragma once

#include <QString>

void SetLogEnable(bool bEnable);
bool IsLogEnabled();

// Formats one printf-style line and appends it to the current log file.
void WriteStringLog(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Support switch: QUORIN_Q381_LOG=1 switches the log on at start.
void ApplyLogEnvironment();

// Path of the file the next line goes to (empty while the log is off).
QString CurrentLogFile();

#define QLOG(...) WriteStringLog(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
