// The service's end on a stop request (SIGTERM from systemd, SIGINT from a terminal): the
// observers of printer state (printerobserver.h) get to leave things tidy, then the process ends
// by the same signal, as it always did.
#pragma once

// Blocks SIGTERM and SIGINT in the calling thread and every thread started after it, and starts
// the one thread that waits for them. Call first in main, before any other thread exists.
void InstallStopHandler();
