// The status file "cfg/<queue>.dat": the printer's last raw reply behind a lead of 7 bytes (zero
// for a USB reply; a network reply's own 7-byte datagram header). The service writes it, the
// tool reads it.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>

// Bytes in front of the reply in a status file and in the buffers that hold a reply.
constexpr int c_iStatusLeadBytes = 7;
// Largest reply kept behind the lead.
constexpr int c_iStatusMaxReply = 2048;
// Largest status file.
constexpr int c_iStatusFileMax = c_iStatusLeadBytes + c_iStatusMaxReply;

// A buffer that holds a whole status file.
using StatusFileBuffer = std::array<unsigned char, c_iStatusFileMax>;

// Replaces the status file of queue strName with len bytes: they go to a temporary file in the
// same directory (a name the "*.dat" clean-up never matches), which is then renamed over the
// status file, so a reader sees either the old or the new content, never a part of it. The
// temporary file is always made anew, so a link left in its place is never written through. A
// failed write leaves the old file as it was and returns false.
bool WriteStatusFile(const QString& strName, const unsigned char* buf, unsigned long len);
bool StatusFileExists(const QString& strName);
void RemoveStatusFile(const QString& strName);
// Removes every regular "*.dat" file of the configuration directory whose name is not exactly
// a queue name of listKeep followed by ".dat". Links and directories stay.
void RemoveStatusFilesExcept(const QStringList& listKeep);

// What ReadStatusFile did.
enum enStatusFileRead {
    STATUS_FILE_READ = 0,      // read into the buffer
    STATUS_FILE_UNCHANGED = 1, // modification time as last seen, not read
    STATUS_FILE_MISSING = -1,  // missing, unreadable
};

// Reads the status file of queue strName (tool). The file is read only when bForce is set or
// its modification time differs from dtLastModified, which then takes the new time (also when
// the read fails afterwards); a missing file resets dtLastModified. The buffer is zeroed, then
// holds the file's first c_iStatusFileMax bytes, and dwLen their number.
enStatusFileRead ReadStatusFile(const QString& strName, bool bForce, QDateTime& dtLastModified,
                                StatusFileBuffer& buf, unsigned long& dwLen);
