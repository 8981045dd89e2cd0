// libcups loaded when it is first used. A program that links cupsondemand.cpp in place of libcups
// gets the libcups functions that the CUPS access code calls (ipprequest.*, cupsaccess_ipp.*) as
// definitions of its own: the first call of any of them loads the shared library, and every call
// is passed on to it. The tray tool asks CUPS only to pass on a cancel that a printer reports, so
// it starts without libcups and the dozen libraries libcups needs (TLS, Kerberos, DNS-SD), most
// users' sessions never load them at all.
//
// Without the library (or without one of its functions) each call fails the way libcups fails
// when the scheduler cannot be reached: no connection, no request, no answer.
#pragma once

namespace CupsOnDemand {

// The shared library loaded at the first call.
extern const char c_szLibrary[];

// Whether the library has been loaded (false before the first call and when it failed to load).
bool Loaded();

} // namespace CupsOnDemand
