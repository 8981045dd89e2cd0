// quorin-printer-sim: plays one network printer on a UDP port of a local address.
//
// It answers the frame status query with a reply frame and the older 15-byte status request
// with a standard status record, records cancel datagrams, and takes commands on standard
// input (one per line) that change what it answers while it runs. Every event is written to
// standard output as one line, prefixed with the milliseconds since start.
//
// The checksum and the reply layouts are written here independently of the product's code,
// so that a fault in one shows up against the other.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Taken during static initialisation, so every millisecond stamp that Emit prints counts from
// about program start on the monotonic clock, which wall-clock changes do not move.
const auto g_start = std::chrono::steady_clock::now();
// Written only by OnSignal and read by the main loop's condition; SIGINT or SIGTERM interrupts
// poll with EINTR, the loop goes round again and then ends.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

// Milliseconds elapsed since g_start, truncated toward zero: 1999 microseconds gives 1.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 g_start)
        .count();
}

// Writes one event line as "<ms> <text>"; the flush makes each line reach a reader on a pipe at
// once rather than when the stdio buffer fills.
void Emit(const std::string& line) {
    std::printf("%lld %s\n", NowMs(), line.c_str());
    std::fflush(stdout);
}

// Lowercase, two digits per byte with no separators: bytes 0x0A 0xFF give "0aff".
std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 0x0f]);
    }
    return s;
}

// Spaces, colons and commas are skipped, so "a5:00 0c" and "a5000c" both give a5 00 0c; any other
// non-hex character fails. Empty text succeeds with an empty result.
bool ParseHex(const std::string& text, Bytes& out) {
    out.clear();
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits.push_back(c);
    }
    // Digits are paired after the separators are dropped, so "abc" fails, and so does "a b c",
    // because pairs may span a separator.
    if (digits.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// Empty text is rejected here; otherwise the whole string must be consumed and must not overflow.
bool ParseNumber(const std::string& text, unsigned long& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 follows strtoul's prefixes: "0x10" is 16, "010" is octal 8, "10" is decimal.
    value = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// CRC-32 (IEEE 802.3, reflected 0xEDB88320), bit by bit.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// Big-endian, keeping only the low 16 bits: 0x12345 is written as 23 45.
void Put16(Bytes& b, unsigned long v) {
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    b.push_back(static_cast<uint8_t>(v & 0xff));
}

struct ZrItem {
    unsigned type;
    Bytes value;
};

// Everything the simulator answers with; Command changes it, and BuildZrReply and BuildStdReply
// read it fresh for each datagram.
struct State {
    // Behaviour.
    bool silent = false;
    // When set, the frame reply's serial is one less than the query's.
    bool wrongSerial = false;
    // Only the low byte is sent; the ret command allows 0 to 255.
    unsigned returnValue = 0;
    unsigned long truncate = 0; // send only this many reply bytes (0: all)
    // Kept apart from raw because a failed raw command leaves raw cleared or part-filled; only
    // this flag decides whether raw is sent.
    bool rawSet = false;
    Bytes raw; // answer every status request with exactly these bytes
    // Applied with usleep before each reply, which blocks the whole loop, stdin commands included;
    // the delay command caps it at 60000.
    long delayMs = 0;

    // Frame reply items (type -> value), sent in the order status, activity, error, warning,
    // toner; absent entries are left out.
    std::map<unsigned, Bytes> zr;
    // Same role as rawSet, but for zrRaw, which the items command fills.
    bool zrRawSet = false;
    Bytes zrRaw; // data after the return value, replacing the built item list

    // Standard status record.
    std::string vendor = "Quorin";
    std::string product = "KP-SIM";
    std::string serial = "SIM0001";
    std::string firmware = "1.0.0";
    std::string fifth = "";
    unsigned stdStatus = 0x00; // ready
    std::vector<unsigned long> errors;
    std::vector<unsigned long> warnings;
    std::map<unsigned long, Bytes> supplies; // id -> value bytes

    // The printer's use: pages printed take toner, add waste toner, turn the drum and count.
    bool counting = false; // the counters are reported (after the first print or cartridge)
    double toner = 80.0;   // percent
    // Default 20: printing 100 pages lowers toner by 5 percent.
    double pagesPerPercent = 20.0;
    unsigned long long pages = 0;          // the printer's life count
    unsigned long long cartridgePages = 0; // pages of the current cartridge
    // Sent as the text of supply item 0x0000 once counting is on.
    std::string cartridge = "CART-0001";
    double printRate = 0.0; // pages a minute while the printer reports printing
    // The fraction of a page built up by print-rate between loop passes, carried into the next
    // pass.
    double printCarry = 0.0;
};

// BuildZrData walks this list rather than the map, so a zr entry with any other type is never
// sent.
const unsigned c_zrOrder[] = {6, 7, 9, 12, 29};

// Without an items override: one count byte, then for each present item a 2-byte type, a 1-byte
// length and the value. The defaults (6 = 01, 29 = 00 00 50) give 02 | 00 06 01 01 | 00 1d 03 00
// 00 50, which is 11 bytes.
Bytes BuildZrData(const State& st) {
    // The override replaces the count byte as well, so it is sent exactly as given.
    if (st.zrRawSet)
        return st.zrRaw;
    Bytes data;
    uint8_t count = 0;
    Bytes items;
    for (unsigned type : c_zrOrder) {
        auto it = st.zr.find(type);
        if (it == st.zr.end())
            continue;
        Put16(items, type);
        items.push_back(static_cast<uint8_t>(it->second.size()));
        items.insert(items.end(), it->second.begin(), it->second.end());
        ++count;
    }
    data.push_back(count);
    data.insert(data.end(), items.begin(), items.end());
    return data;
}

// The query must hold at least 28 bytes; the receive loop only calls this for such datagrams.
Bytes BuildZrReply(const State& st, const uint8_t* query, size_t queryLen) {
    // A 28-byte header: tag at 0 to 3, CRC at 4 to 7, serial at 8 to 11, length at 16 to 17; bytes
    // 12 to 15 stay zero.
    Bytes f(28, 0);
    std::memcpy(f.data(), "VMTX", 4);
    // The serial is read big-endian from query bytes 8 to 11 and echoed at the same place.
    uint32_t sn = (uint32_t(query[8]) << 24) | (uint32_t(query[9]) << 16) |
                  (uint32_t(query[10]) << 8) | uint32_t(query[11]);
    // Unsigned arithmetic: serial 5 gives 4, and serial 0 wraps to ffffffff.
    if (st.wrongSerial)
        sn -= 1; // looks like the answer to an earlier query
    f[8] = uint8_t(sn >> 24);
    f[9] = uint8_t(sn >> 16);
    f[10] = uint8_t(sn >> 8);
    f[11] = uint8_t(sn);
    // Fixed bytes at 18 to 20 and at 25 to 27; they are written as constants and do not depend on
    // the query.
    f[18] = 0x50;
    f[19] = 0xA1;
    f[20] = 0x01;
    // Query bytes 21 to 24 are echoed; since every caller passes 28 or more bytes, all four are
    // copied.
    for (int i = 21; i < 25 && size_t(i) < queryLen; ++i)
        f[i] = query[i];
    f[25] = 0x56;
    f[26] = 0x00;
    f[27] = 0x01;
    // The return value sits at byte 28, right after the header and ahead of the item data.
    f.push_back(static_cast<uint8_t>(st.returnValue & 0xff));
    const Bytes data = BuildZrData(st);
    f.insert(f.end(), data.begin(), data.end());
    // The length counts everything from byte 18 on; with the defaults the frame is 28 + 1 + 11 =
    // 40 bytes, so it reads 22 (00 16).
    const size_t length = f.size() - 18;
    f[16] = uint8_t((length >> 8) & 0xff);
    f[17] = uint8_t(length & 0xff);
    // The checksum covers bytes 8 up to the frame end, at most up to byte 254.
    const size_t crcEnd = f.size() < 255 ? f.size() : 255;
    const uint32_t crc = Crc32(f.data() + 8, crcEnd - 8);
    f[4] = uint8_t(crc >> 24);
    f[5] = uint8_t(crc >> 16);
    f[6] = uint8_t(crc >> 8);
    f[7] = uint8_t(crc);
    return f;
}

// A 16-bit big-endian length, then the bytes with no terminator: "Quorin" gives 00 06 followed by
// six characters.
void PutText16(Bytes& b, const std::string& s) {
    Put16(b, s.size());
    b.insert(b.end(), s.begin(), s.end());
}

// A 1-byte length; text past 255 characters is cut, and the length byte matches what is sent.
void PutText8(Bytes& b, const std::string& s) {
    const size_t n = s.size() > 255 ? 255 : s.size();
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), s.begin(), s.begin() + static_cast<long>(n));
}

// Fields are written in a fixed order and counted lists carry a 1-byte count; bytes 2 to 3 are
// filled last, once the size is known.
Bytes BuildStdReply(const State& st) {
    Bytes r = {0xA5, 0x00, 0x00, 0x00, 0x50, 0xE0, 0x74}; // 7-byte header, length filled in
    r.push_back(0x01);                                    // leading field 1
    Put16(r, 0x0001);                                     // leading field 2
    Put16(r, 0x0000);                                     // leading field 3
    PutText16(r, st.vendor);
    PutText16(r, st.product);
    PutText16(r, st.serial);
    Put16(r, 0x0000);
    r.push_back(static_cast<uint8_t>(st.stdStatus & 0xff));
    PutText8(r, st.firmware);
    PutText8(r, st.fifth);
    r.push_back(static_cast<uint8_t>(st.errors.size()));
    for (unsigned long c : st.errors)
        Put16(r, c);
    r.push_back(static_cast<uint8_t>(st.warnings.size()));
    for (unsigned long c : st.warnings)
        Put16(r, c);
    r.push_back(0x00);
    Put16(r, 0x0000);
    Put16(r, 0x0000);
    r.push_back(static_cast<uint8_t>(st.supplies.size()));
    for (const auto& s : st.supplies) {
        Put16(r, s.first);
        r.push_back(static_cast<uint8_t>(s.second.size()));
        r.insert(r.end(), s.second.begin(), s.second.end());
    }
    // The length excludes the first four bytes. The default state gives a 60-byte record, so bytes
    // 2 to 3 read 00 38.
    const size_t length = r.size() - 4;
    r[2] = uint8_t((length >> 8) & 0xff);
    r[3] = uint8_t(length & 0xff);
    return r;
}

// Width of a supply item's number, by id.
size_t SupplyWidth(unsigned long id) {
    // Supply numbers are big-endian: 2 bytes for these ids and 4 bytes for any other id.
    switch (id) {
    case 0x1000:
    case 0x1001:
    case 0x1002:
    case 0x1100:
        return 2;
    default:
        return 4;
    }
}

// "none" or empty text gives an empty list. Otherwise every comma-separated part must be a number
// up to 0xffff: "1,0x20" gives 1 and 32, while "1,,2" fails on the empty part.
bool ParseCodeList(const std::string& text, std::vector<unsigned long>& out) {
    out.clear();
    if (text == "none")
        return true;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) {
        unsigned long v = 0;
        if (!ParseNumber(part, v) || v > 0xffff)
            return false;
        out.push_back(v);
    }
    return true;
}

// Keeps only the low bytes that fit the id's width: pages 70000 under 0x1101 (4 bytes) is 00 01 11
// 70, while 0x12345 under 0x1000 (2 bytes) is 23 45.
void PutSupply(State& st, unsigned long id, unsigned long long v) {
    Bytes b;
    const size_t width = SupplyWidth(id);
    for (size_t i = width; i > 0; --i)
        b.push_back(static_cast<uint8_t>((v >> (8 * (i - 1))) & 0xff));
    st.supplies[id] = b;
}

// The items that tell the toner (and, once the printer counts, its counters) from the model.
void ApplyUse(State& st) {
    // The model may hold any value; only the reported value is clamped to 0 to 100. Toner 79.6
    // gives item 29 = 00 00 50 (80 after rounding) and supply 0x1000 = 7960 = 1f 18.
    const double toner = st.toner < 0.0 ? 0.0 : (st.toner > 100.0 ? 100.0 : st.toner);
    st.zr[29] = Bytes{0x00, 0x00, static_cast<uint8_t>(toner + 0.5)};
    PutSupply(st, 0x1000, static_cast<unsigned long long>(toner * 100.0 + 0.5));
    if (!st.counting)
        return;
    // Until counting is switched on, only the two toner values are reported; previously set
    // counter items stay as they were.
    st.supplies[0x0000] = Bytes(st.cartridge.begin(), st.cartridge.end());
    // One unit per 50 pages, rounded down: 120 pages give 2.
    PutSupply(st, 0x1001, st.pages / 50);           // waste toner
    PutSupply(st, 0x1002, (st.pages * 3) & 0xffff); // drum rotations
    PutSupply(st, 0x1003, st.cartridgePages);
    PutSupply(st, 0x1004, st.cartridgePages);
    PutSupply(st, 0x1101, st.pages);
    PutSupply(st, 0x1102, st.pages);
}

// Counting stays on from the first call, so the counters appear in every later standard record.
void PrintPages(State& st, unsigned long long n) {
    st.counting = true;
    st.pages += n;
    st.cartridgePages += n;
    // With yield 20, printing 100 pages takes toner from 80 to 75; the model stops at zero.
    st.toner -= static_cast<double>(n) / st.pagesPerPercent;
    if (st.toner < 0.0)
        st.toner = 0.0;
    ApplyUse(st);
}

// True when the standard status is 16 or frame item 7 is the single byte 02; the main loop uses
// this to decide whether print-rate adds pages.
bool IsPrinting(const State& st) {
    const auto it = st.zr.find(7);
    return st.stdStatus == 16 || (it != st.zr.end() && it->second == Bytes{0x02});
}

// Emits a single line; flags print as 0 or 1, and raw as hex or "off".
void Show(const State& st) {
    std::ostringstream os;
    os << "state silent=" << st.silent << " sn=" << (st.wrongSerial ? "wrong" : "ok")
       << " ret=" << st.returnValue << " truncate=" << st.truncate << " delay=" << st.delayMs
       << " raw=" << (st.rawSet ? Hex(st.raw.data(), st.raw.size()) : std::string("off"));
    for (const auto& z : st.zr)
        os << " zr" << z.first << "=" << Hex(z.second.data(), z.second.size());
    os << " std-status=" << st.stdStatus << " errors=" << st.errors.size()
       << " warnings=" << st.warnings.size() << " supplies=" << st.supplies.size()
       << " toner=" << st.toner << " pages=" << st.pages << " cartridge=" << st.cartridge
       << " yield=" << st.pagesPerPercent << " print-rate=" << st.printRate;
    Emit(os.str());
}

// Applies one command line; returns false when the program should end.
bool Command(State& st, const std::string& lineIn) {
    // Trailing CR, LF and spaces are removed, so CRLF input works and a trailing space cannot
    // change an argument.
    std::string line = lineIn;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    const size_t start = line.find_first_not_of(' ');
    // Blank lines and lines starting with # are skipped without any output.
    if (start == std::string::npos || line[start] == '#')
        return true;
    line = line.substr(start);
    const size_t sp = line.find(' ');
    const std::string cmd = line.substr(0, sp);
    // The argument is everything after the first space, so vendor, product, serial and fw take
    // text that contains spaces.
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    unsigned long v = 0;
    bool ok = true;

    // "none" removes the item, "hex:" stores the bytes given (at most 255), and a number is stored
    // big-endian in width bytes, dropping any higher bytes: status 0x1234 stores 34.
    auto setZr = [&](unsigned type, size_t width) {
        if (arg == "none") {
            st.zr.erase(type);
        } else if (arg.rfind("hex:", 0) == 0) {
            Bytes b;
            ok = ParseHex(arg.substr(4), b) && b.size() <= 255;
            if (ok)
                st.zr[type] = b;
        } else if ((ok = ParseNumber(arg, v))) {
            Bytes b;
            for (size_t i = width; i > 0; --i)
                b.push_back(static_cast<uint8_t>((v >> (8 * (i - 1))) & 0xff));
            st.zr[type] = b;
        }
    };

    // Ends the program with "bye" instead of the usual ok line.
    if (cmd == "quit" || cmd == "exit") {
        Emit("bye");
        return false;
    } else if (cmd == "silent") {
        st.silent = true;
    } else if (cmd == "answer") {
        st.silent = false;
    } else if (cmd == "sn") {
        // Any word other than ok or wrong is rejected, and the setting stays as it was.
        ok = arg == "ok" || arg == "wrong";
        if (ok)
            st.wrongSerial = arg == "wrong";
    } else if (cmd == "ret") {
        ok = ParseNumber(arg, v) && v <= 255;
        if (ok)
            st.returnValue = static_cast<unsigned>(v);
    } else if (cmd == "truncate") {
        ok = ParseNumber(arg, v);
        if (ok)
            st.truncate = v;
    } else if (cmd == "delay") {
        ok = ParseNumber(arg, v) && v <= 60000;
        if (ok)
            st.delayMs = static_cast<long>(v);
    } else if (cmd == "raw") {
        if (arg == "off") {
            st.rawSet = false;
        } else {
            ok = ParseHex(arg, st.raw) && st.raw.size() <= 4096;
            st.rawSet = ok;
        }
    } else if (cmd == "status") {
        setZr(6, 1);
    } else if (cmd == "activity") {
        setZr(7, 1);
    } else if (cmd == "error") {
        setZr(9, 2);
    } else if (cmd == "warning") {
        setZr(12, 2);
    } else if (cmd == "toner") {
        // The toner item carries the remaining toner in its third value byte.
        if (arg != "none" && arg.rfind("hex:", 0) != 0) {
            // A plain number sets the reported item and the model's toner together, so later
            // prints start from it; hex and none change only the item.
            ok = ParseNumber(arg, v) && v <= 255;
            if (ok) {
                st.zr[29] = Bytes{0x00, 0x00, static_cast<uint8_t>(v)};
                st.toner = static_cast<double>(v);
            }
        } else {
            setZr(29, 3);
        }
    } else if (cmd == "items") {
        if (arg == "auto") {
            st.zrRawSet = false;
        } else {
            // A bad hex string sets the flag to false, so the built item list is sent again.
            ok = ParseHex(arg, st.zrRaw);
            st.zrRawSet = ok;
        }
    } else if (cmd == "std-status") {
        ok = ParseNumber(arg, v) && v <= 255;
        if (ok)
            st.stdStatus = static_cast<unsigned>(v);
    } else if (cmd == "vendor") {
        st.vendor = arg;
    } else if (cmd == "product") {
        st.product = arg;
    } else if (cmd == "serial") {
        st.serial = arg;
    } else if (cmd == "fw") {
        st.firmware = arg;
    } else if (cmd == "errors") {
        // A bad list still leaves the list cleared or part-filled, so codes set earlier are lost.
        ok = ParseCodeList(arg, st.errors) && st.errors.size() <= 255;
    } else if (cmd == "warnings") {
        ok = ParseCodeList(arg, st.warnings) && st.warnings.size() <= 255;
    } else if (cmd == "supply") {
        // supply ID=VALUE | ID=none | ID=hex:BYTES | none
        if (arg == "none") {
            st.supplies.clear();
        } else {
            const size_t eq = arg.find('=');
            unsigned long id = 0;
            // Needs "ID=" with a numeric id up to 0xffff; the value is then tried as none, hex:,
            // text (id 0 only) or a number, in that order.
            ok = eq != std::string::npos && ParseNumber(arg.substr(0, eq), id) && id <= 0xffff;
            const std::string value = ok ? arg.substr(eq + 1) : std::string();
            if (ok && value == "none") {
                st.supplies.erase(id);
            } else if (ok && value.rfind("hex:", 0) == 0) {
                Bytes b;
                ok = ParseHex(value.substr(4), b) && b.size() <= 255;
                if (ok)
                    st.supplies[id] = b;
            } else if (ok && id == 0x0000) {
                // Id 0 takes the text as it stands, with no numeric parse, as ApplyUse does with
                // the cartridge serial.
                st.supplies[id] = Bytes(value.begin(), value.end());
            } else if (ok && (ok = ParseNumber(value, v))) {
                PutSupply(st, id, v);
                // Supply 0x1000 counts hundredths of a percent, so "supply 0x1000=4550" sets the
                // model to 45.5.
                if (id == 0x1000)
                    st.toner = static_cast<double>(v) / 100.0;
            }
        }
    } else if (cmd == "print") {
        // At most 1000000 pages per command.
        ok = ParseNumber(arg, v) && v <= 1000000;
        if (ok)
            PrintPages(st, v);
    } else if (cmd == "pages") {
        ok = ParseNumber(arg, v);
        if (ok) {
            st.counting = true;
            // The cartridge page count is left alone; only the life count is replaced.
            st.pages = v;
            ApplyUse(st);
        }
    } else if (cmd == "yield") {
        ok = ParseNumber(arg, v) && v > 0 && v <= 100000;
        if (ok)
            st.pagesPerPercent = static_cast<double>(v);
    } else if (cmd == "cartridge") {
        ok = !arg.empty() && arg.size() <= 64;
        if (ok) {
            st.counting = true;
            st.cartridge = arg;
            // A new cartridge starts from zero pages and 100 percent toner; the life count goes
            // on.
            st.cartridgePages = 0;
            st.toner = 100.0;
            ApplyUse(st);
        }
    } else if (cmd == "print-rate") {
        ok = ParseNumber(arg, v) && v <= 100000;
        if (ok) {
            st.printRate = static_cast<double>(v);
            // Resetting the carry keeps a fraction built up at the old rate from counting at the
            // new one.
            st.printCarry = 0.0;
        }
    } else if (cmd == "show") {
        Show(st);
        // Returns early: Show has already emitted its line, so no "ok" line follows.
        return true;
    } else if (cmd == "clock") {
        // The monotonic clock now, in microseconds, beside the event's own milliseconds since
        // start: another program on this machine can place the events on its own clock.
        const long long us = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
        Emit("clock " + std::to_string(us));
    } else {
        // Unknown commands do not end the program; reading goes on with the next line.
        Emit("error unknown command: " + line);
        return true;
    }
    // Every other command confirms with the normalised line, or reports a bad argument.
    Emit(ok ? "ok " + line : "error bad argument: " + line);
    return true;
}

// Matched byte for byte: a 15-byte datagram that differs anywhere is logged as other.
const uint8_t c_stdRequest[15] = {0xA5, 0x00, 0x0C, 0x50, 0xE0, 0x74, 0x08, 0x03,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Only this array's size takes part in the matching; the receive loop never compares its contents.
const uint8_t c_cancel[8] = {0xA1, 0x34, 0x00, 0x00, 0x00, 0x00, 0xF9, 0x03};

void Usage(const char* prog) {
    std::printf(
        "Usage: %s --addr ADDRESS [--port N] [--no-stdin] [-e COMMAND]...\n"
        "Plays one network printer on UDP port N (default 9300) of an IPv4 or IPv6 ADDRESS.\n"
        "Answers the frame status query with a reply frame, the 15-byte older request with a\n"
        "standard status record, and records cancel datagrams. Commands come from -e options\n"
        "(applied at start, in order) and from standard input, one per line; the program ends\n"
        "at end of input unless --no-stdin is given (then on SIGINT/SIGTERM).\n"
        "\n"
        "Commands:\n"
        "  silent | answer          stop answering / answer again\n"
        "  sn ok|wrong              reply with the query's serial number or a wrong one\n"
        "  ret N                    frame return value (0 = success)\n"
        "  status N|hex:..|none     frame item 6 (printer status), 1 byte\n"
        "  activity N|hex:..|none   frame item 7 (activity), 1 byte\n"
        "  error CODE|hex:..|none   frame item 9 (error code), 2 bytes\n"
        "  warning CODE|hex:..|none frame item 12 (warning code), 2 bytes\n"
        "  toner N|hex:..|none      frame item 29 (toner), value 00 00 N\n"
        "  items HEX|auto           frame data after the return value, as given\n"
        "  std-status N             status code of the standard record\n"
        "  vendor|product|serial|fw TEXT   texts of the standard record\n"
        "  errors C1,C2|none        error codes of the standard record\n"
        "  warnings C1,C2|none      warning codes of the standard record\n"
        "  supply ID=N|ID=TEXT|ID=hex:..|ID=none|none   supply items (0x1000 remaining toner)\n"
        "  print N                  print N pages: the toner falls by N / yield percent, the page\n"
        "                           counts, waste toner and drum turns grow (reported from then "
        "on)\n"
        "  pages N                  the printer's life page count (reported from then on)\n"
        "  yield N                  pages per percent of toner (default 20)\n"
        "  cartridge SERIAL         a new full cartridge with this serial number\n"
        "  print-rate N             print N pages a minute while the status reads printing\n"
        "  truncate N               send only the first N bytes of each reply (0 = all)\n"
        "  raw HEX|off              answer every status request with exactly these bytes\n"
        "  delay MS                 wait before answering\n"
        "  show | quit\n"
        "\n"
        "Output, one line per event, prefixed with milliseconds since start:\n"
        "  ready ADDR:PORT | query zr sn=HEX | query std | query other HEX |\n"
        "  reply HEX | silent | cancel HEX | ok COMMAND | error ...\n",
        prog);
}

} // namespace

// Options are read in order; --addr, --port and -e take the next argument, and when it is missing
// they fall through to the usage error.
int main(int argc, char** argv) {
    std::string addr;
    unsigned long port = 9300;
    bool useStdin = true;
    std::vector<std::string> initial;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(argv[0]);
            return 0;
        } else if (a == "--addr" && i + 1 < argc) {
            addr = argv[++i];
        } else if (a == "--port" && i + 1 < argc) {
            // Parsed with ParseNumber, so "0x2454" is accepted; 0 and values above 65535 are
            // rejected.
            if (!ParseNumber(argv[++i], port) || port == 0 || port > 65535) {
                std::fprintf(stderr, "bad port\n");
                return 2;
            }
        } else if (a == "--no-stdin") {
            useStdin = false;
        } else if (a == "-e" && i + 1 < argc) {
            initial.push_back(argv[++i]);
        } else {
            Usage(argv[0]);
            return 2;
        }
    }
    if (addr.empty()) {
        Usage(argv[0]);
        return 2;
    }

    // With plain signal the handler stays installed, and each signal interrupts poll so that
    // g_stop is seen.
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    // A closed reader on stdout then makes writes fail rather than ending the process.
    signal(SIGPIPE, SIG_IGN);

    // An IPv4 address, or an IPv6 one (with or without brackets).
    std::string host = addr;
    // "[::1]" becomes "::1"; a bare "[]" is left as it is and then fails to parse.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    sockaddr_storage local{};
    socklen_t localLen = 0;
    // Both names view the same storage; whichever parse succeeds decides the family and the length
    // passed to bind.
    sockaddr_in& local4 = reinterpret_cast<sockaddr_in&>(local);
    sockaddr_in6& local6 = reinterpret_cast<sockaddr_in6&>(local);
    if (inet_pton(AF_INET, host.c_str(), &local4.sin_addr) == 1) {
        local4.sin_family = AF_INET;
        local4.sin_port = htons(static_cast<uint16_t>(port));
        localLen = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &local6.sin6_addr) == 1) {
        local6.sin6_family = AF_INET6;
        local6.sin6_port = htons(static_cast<uint16_t>(port));
        localLen = sizeof(sockaddr_in6);
    } else {
        std::fprintf(stderr, "not an IPv4 or IPv6 address: %s\n", addr.c_str());
        return 2;
    }
    const int sock = socket(local.ss_family, SOCK_DGRAM, 0);
    if (sock < 0) {
        std::perror("socket");
        return 1;
    }
    // An IPv6 socket is held to IPv6 alone, so binding "::" does not also take the IPv4 port.
    if (local.ss_family == AF_INET6) {
        const int only = 1;
        setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
    }
    // No address reuse: a second simulator on the same address fails here instead of silently
    // sharing the printer's datagrams.
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), localLen) != 0) {
        std::fprintf(stderr, "bind %s:%lu: %s\n", addr.c_str(), port, std::strerror(errno));
        return 1;
    }

    // Starts as item 6 = 01 with 80 percent toner in both item 29 and supply 0x1000, matching
    // State's default model toner.
    State st;
    st.zr[6] = Bytes{0x01};
    st.zr[29] = Bytes{0x00, 0x00, 80};
    st.supplies[0x1000] = Bytes{0x00, 80};
    // The -e commands run before "ready" is emitted; a quit among them exits with status 0 before
    // any datagram is read.
    for (const std::string& c : initial) {
        if (!Command(st, c))
            return 0;
    }
    Emit("ready " + addr + ":" + std::to_string(port));

    // Holds stdin text that has no newline yet; a command runs only once its newline arrives.
    std::string pending;
    bool stdinOpen = useStdin;
    // Taken before the first poll, so the first print-rate pass counts only the time spent in
    // poll.
    long long lastTickMs = NowMs();
    while (!g_stop) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // A 100 ms timeout while a print rate is set, so pages accrue in small steps; 500 ms
        // otherwise.
        const int n = poll(fds, stdinOpen ? 2 : 1, st.printRate > 0.0 ? 100 : 500);
        // Pages printed since the last look, while the printer prints.
        const long long nowMs = NowMs();
        if (st.printRate > 0.0 && IsPrinting(st)) {
            // Rate 30 over a 100 ms pass adds 0.05 pages, so one page is printed about every 20
            // passes.
            st.printCarry += st.printRate * static_cast<double>(nowMs - lastTickMs) / 60000.0;
            const unsigned long long whole = static_cast<unsigned long long>(st.printCarry);
            if (whole > 0) {
                st.printCarry -= static_cast<double>(whole);
                PrintPages(st, whole);
                Emit("printed " + std::to_string(whole) + " pages=" + std::to_string(st.pages));
            }
        }
        // Updated on every pass, printing or not, so time spent not printing is never counted
        // later.
        lastTickMs = nowMs;
        // Print time is accounted before errors are checked, so a signal-interrupted poll still
        // counts its elapsed time.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("poll");
            break;
        }
        // Hang-up or error also leads to a read, which then returns 0 or fails and ends the
        // program.
        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char chunk[4096];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                break; // end of input ends the program
            }
            pending.append(chunk, static_cast<size_t>(got));
            size_t nl;
            bool quit = false;
            // Several complete lines from one read run in order; a quit stops the rest, and the
            // loop then ends.
            while ((nl = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!Command(st, line)) {
                    quit = true;
                    break;
                }
            }
            if (quit)
                break;
        }
        // No datagram waiting: either a timeout or only stdin was ready.
        if (!(fds[0].revents & POLLIN))
            continue;

        uint8_t buf[4096];
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof(peer);
        // A datagram larger than 4096 bytes is cut to fit the buffer, as UDP receives do.
        const ssize_t got =
            recvfrom(sock, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&peer), &peerLen);
        if (got < 0)
            continue;
        const size_t len = static_cast<size_t>(got);

        Bytes reply;
        // Checked first, so an 8-byte datagram is never taken for a status query.
        if (len == sizeof(c_cancel)) {
            // Every 8-byte datagram is recorded as a cancel request, with the bytes received.
            Emit("cancel " + Hex(buf, len));
            continue;
        } else if (len >= 28 && std::memcmp(buf, "VMTX", 4) == 0) {
            // A frame query is recognised by length 28 or more and the "VMTX" tag; the logged
            // serial is the query's, not the reply's.
            Emit("query zr sn=" + Hex(buf + 8, 4));
            reply = BuildZrReply(st, buf, len);
        } else if (len == sizeof(c_stdRequest) && std::memcmp(buf, c_stdRequest, len) == 0) {
            Emit("query std");
            reply = BuildStdReply(st);
        } else {
            // Unrecognised datagrams are logged in hex and never answered.
            Emit("query other " + Hex(buf, len));
            continue;
        }
        // The query is logged before this check, so a silent printer still shows what it received.
        if (st.silent) {
            Emit("silent");
            continue;
        }
        // Raw bytes replace either kind of reply, and truncate then applies to them too.
        if (st.rawSet)
            reply = st.raw;
        // Truncate 10 on a 40-byte frame reply sends its first 10 bytes; replies of 10 bytes or
        // fewer go out whole.
        if (st.truncate > 0 && reply.size() > st.truncate)
            reply.resize(st.truncate);
        if (st.delayMs > 0)
            usleep(static_cast<useconds_t>(st.delayMs) * 1000);
        // Recorded first, so the line is there when the peer holds the reply.
        Emit("reply " + Hex(reply.data(), reply.size()));
        sendto(sock, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLen);
    }
    // Reached on a signal, end of input, quit or a poll failure; each of these exits with status
    // 0.
    close(sock);
    return 0;
}
