/*
 * Defines with C linkage the libcups functions that the CUPS access code calls, so a program
 * linking this file instead of libcups resolves them here. The first call of any of them loads
 * libcups.so.2 through dlopen. Each function looks up the library's own definition once, in its
 * own static, and forwards every call to it. The handle is opened once and never closed, and an
 * atomic flag records a successful load for Loaded(). When the library or one function is missing,
 * the call returns a fixed failure value, such as null, an error status or an empty string.
 */
#include "cupsondemand.h"

#include "utillog.h"

#include <cups/cups.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>

namespace CupsOnDemand {

// The name passed to dlopen and printed in the load and lookup log lines.
const char c_szLibrary[] = "libcups.so.2";

namespace {

// Written only inside the one-time initializer of Library(), with release order, so a thread that
// reads true through Loaded() also sees the finished load. It stays false for good when dlopen
// fails.
std::atomic<bool> s_bLoaded{false};

// Loaded once, at the first call from whichever thread; kept until the process ends.
void* Library() {
    // A function-local static is initialised exactly once even when threads race, so dlopen runs
    // once; a failed load is kept as null and never retried.
    static void* const s_pLibrary = [] {
        // RTLD_NOW binds all of libcups' own references at load, so an unresolvable dependency
        // fails here and not during a later call. RTLD_LOCAL keeps libcups' symbols from resolving
        // libraries loaded afterwards.
        void* pLibrary = dlopen(c_szLibrary, RTLD_NOW | RTLD_LOCAL);
        if (pLibrary == nullptr) {
            // dlerror may return null, so an empty string is logged in its place.
            const char* pszError = dlerror();
            QLOG("cannot load %s: %s", c_szLibrary, pszError != nullptr ? pszError : "");
        } else {
            s_bLoaded.store(true, std::memory_order_release);
            QLOG("%s loaded", c_szLibrary);
        }
        return pLibrary;
    }();
    return s_pLibrary;
}

// The library's own definition of a function; null when the library or the function is missing.
template <typename Fn> Fn Resolve(const char* pszName) {
    void* pLibrary = Library();
    if (pLibrary == nullptr)
        return nullptr;
    // dlsym on the library handle searches libcups and its dependencies, not the program. It
    // therefore finds libcups' function rather than the same-named definition below, which would
    // call itself.
    void* pSymbol = dlsym(pLibrary, pszName);
    if (pSymbol == nullptr)
        QLOG("%s has no %s", c_szLibrary, pszName);
    // A missing symbol becomes a null function pointer, which the forwarding macro treats like a
    // missing library.
    return reinterpret_cast<Fn>(pSymbol);
}

} // namespace

// Reads the flag only and never triggers a load, so it stays false until some forwarded function
// has been called.
bool Loaded() {
    return s_bLoaded.load(std::memory_order_acquire);
}

} // namespace CupsOnDemand

// Each definition has the type that <cups/cups.h> declares (a differing one does not compile),
// looks the library's function up at its first call and passes every call on; `fail` is the
// result without the library.
#define QUORIN_CUPS_FORWARD(name, fail, ...)                                                       \
    static const auto s_pfn = CupsOnDemand::Resolve<decltype(&name)>(#name);                       \
    return s_pfn != nullptr ? s_pfn(__VA_ARGS__) : fail

extern "C" {

// Without libcups no connection is made and null is returned, so every caller must handle a null
// connection.
http_t* httpConnect2(const char* host, int port, http_addrlist_t* addrlist, int family,
                     http_encryption_t encryption, int blocking, int msec, int* cancel) {
    QUORIN_CUPS_FORWARD(httpConnect2, nullptr, host, port, addrlist, family, encryption, blocking,
                        msec, cancel);
}

void httpClose(http_t* http) {
    // void() makes both branches of the macro's conditional void, so a void function can use the
    // same macro and does nothing without the library.
    QUORIN_CUPS_FORWARD(httpClose, void(), http);
}

void httpSetTimeout(http_t* http, double timeout, http_timeout_cb_t cb, void* user_data) {
    QUORIN_CUPS_FORWARD(httpSetTimeout, void(), http, timeout, cb, user_data);
}

http_uri_status_t httpSeparateURI(http_uri_coding_t decoding, const char* uri, char* scheme,
                                  int schemelen, char* username, int usernamelen, char* host,
                                  int hostlen, int* port, char* resource, int resourcelen) {
    // The error statuses of httpSeparateURI are negative, so DeviceUri::Parse, which rejects
    // anything below HTTP_URI_STATUS_OK, refuses every URI without the library. The output buffers
    // are left untouched then.
    QUORIN_CUPS_FORWARD(httpSeparateURI, HTTP_URI_STATUS_BAD_ARGUMENTS, decoding, uri, scheme,
                        schemelen, username, usernamelen, host, hostlen, port, resource,
                        resourcelen);
}

// A variadic call cannot be passed on: the resource is formatted here, as libcups formats it
// (into 1024 bytes, an overflow reported as such), and the URI assembled by httpAssembleURI.
http_uri_status_t httpAssembleURIf(http_uri_coding_t encoding, char* uri, int urilen,
                                   const char* scheme, const char* username, const char* host,
                                   int port, const char* resourcef, ...) {
    // These checks come first so the failure paths below never write through a null or zero-length
    // buffer.
    if (uri == nullptr || urilen < 1 || resourcef == nullptr) {
        if (uri != nullptr && urilen > 0)
            *uri = '\0';
        return HTTP_URI_STATUS_BAD_ARGUMENTS;
    }
    // Example: a resource that formats to 1024 characters or more makes vsnprintf return at least
    // 1024. That is reported as an overflow with an empty URI rather than a truncated one.
    char szResource[1024];
    va_list args;
    va_start(args, resourcef);
    const int iBytes = vsnprintf(szResource, sizeof(szResource), resourcef, args);
    va_end(args);
    if (iBytes < 0 || static_cast<size_t>(iBytes) >= sizeof(szResource)) {
        *uri = '\0';
        return HTTP_URI_STATUS_OVERFLOW;
    }
    // The failure value is a comma expression, so without the library the URI buffer is emptied
    // before the error is returned, matching the checks above. The already formatted resource is
    // passed to httpAssembleURI as a plain string.
    QUORIN_CUPS_FORWARD(httpAssembleURI, (*uri = '\0', HTTP_URI_STATUS_BAD_ARGUMENTS), encoding,
                        uri, urilen, scheme, username, host, port, szResource);
}

const char* cupsServer(void) {
    // Falls back to an empty string, never null.
    QUORIN_CUPS_FORWARD(cupsServer, "");
}

void cupsSetServer(const char* server) {
    QUORIN_CUPS_FORWARD(cupsSetServer, void(), server);
}

const char* cupsUser(void) {
    QUORIN_CUPS_FORWARD(cupsUser, "");
}

http_encryption_t cupsEncryption(void) {
    // Without the library these return ordinary values, not errors: encryption only if requested,
    // and the standard IPP port.
    QUORIN_CUPS_FORWARD(cupsEncryption, HTTP_ENCRYPTION_IF_REQUESTED);
}

int ippPort(void) {
    QUORIN_CUPS_FORWARD(ippPort, IPP_PORT);
}

ipp_t* cupsDoRequest(http_t* http, ipp_t* request, const char* resource) {
    // Without the library ippNewRequest has already returned null, so no request exists here to be
    // freed.
    QUORIN_CUPS_FORWARD(cupsDoRequest, nullptr, http, request, resource);
}

ipp_status_t cupsLastError(void) {
    // Service-unavailable is the status of an unreachable scheduler, so callers see a missing
    // library as a scheduler that does not answer.
    QUORIN_CUPS_FORWARD(cupsLastError, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE);
}

ipp_t* ippNewRequest(ipp_op_t op) {
    QUORIN_CUPS_FORWARD(ippNewRequest, nullptr, op);
}

void ippDelete(ipp_t* ipp) {
    QUORIN_CUPS_FORWARD(ippDelete, void(), ipp);
}

ipp_attribute_t* ippAddBoolean(ipp_t* ipp, ipp_tag_t group, const char* name, char value) {
    QUORIN_CUPS_FORWARD(ippAddBoolean, nullptr, ipp, group, name, value);
}

ipp_attribute_t* ippAddInteger(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name,
                               int value) {
    QUORIN_CUPS_FORWARD(ippAddInteger, nullptr, ipp, group, value_tag, name, value);
}

ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name,
                              const char* language, const char* value) {
    QUORIN_CUPS_FORWARD(ippAddString, nullptr, ipp, group, value_tag, name, language, value);
}

ipp_attribute_t* ippAddStrings(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name,
                               int num_values, const char* language, const char* const* values) {
    QUORIN_CUPS_FORWARD(ippAddStrings, nullptr, ipp, group, value_tag, name, num_values, language,
                        values);
}

ipp_attribute_t* ippFindAttribute(ipp_t* ipp, const char* name, ipp_tag_t value_tag) {
    QUORIN_CUPS_FORWARD(ippFindAttribute, nullptr, ipp, name, value_tag);
}

ipp_attribute_t* ippFirstAttribute(ipp_t* ipp) {
    QUORIN_CUPS_FORWARD(ippFirstAttribute, nullptr, ipp);
}

ipp_attribute_t* ippNextAttribute(ipp_t* ipp) {
    QUORIN_CUPS_FORWARD(ippNextAttribute, nullptr, ipp);
}

int ippGetCount(ipp_attribute_t* attr) {
    // A count of 0 makes loops over an attribute's values run no iteration.
    QUORIN_CUPS_FORWARD(ippGetCount, 0, attr);
}

ipp_tag_t ippGetGroupTag(ipp_attribute_t* attr) {
    // IPP_TAG_ZERO matches no group or value tag that callers test for.
    QUORIN_CUPS_FORWARD(ippGetGroupTag, IPP_TAG_ZERO, attr);
}

ipp_tag_t ippGetValueTag(ipp_attribute_t* attr) {
    QUORIN_CUPS_FORWARD(ippGetValueTag, IPP_TAG_ZERO, attr);
}

int ippGetInteger(ipp_attribute_t* attr, int element) {
    QUORIN_CUPS_FORWARD(ippGetInteger, 0, attr, element);
}

const char* ippGetName(ipp_attribute_t* attr) {
    QUORIN_CUPS_FORWARD(ippGetName, nullptr, attr);
}

const char* ippGetString(ipp_attribute_t* attr, int element, const char** language) {
    QUORIN_CUPS_FORWARD(ippGetString, nullptr, attr, element, language);
}

ipp_op_t ippGetOperation(ipp_t* ipp) {
    // Neither the operation fallback nor the status fallback below matches a successful answer.
    QUORIN_CUPS_FORWARD(ippGetOperation, IPP_OP_CUPS_INVALID, ipp);
}

ipp_status_t ippGetStatusCode(ipp_t* ipp) {
    QUORIN_CUPS_FORWARD(ippGetStatusCode, IPP_STATUS_ERROR_INTERNAL, ipp);
}

const char* ippOpString(ipp_op_t op) {
    // Both string lookups fall back to an empty string, so log formatting never receives null.
    QUORIN_CUPS_FORWARD(ippOpString, "", op);
}

const char* ippErrorString(ipp_status_t error) {
    QUORIN_CUPS_FORWARD(ippErrorString, "", error);
}

} // extern "C"
