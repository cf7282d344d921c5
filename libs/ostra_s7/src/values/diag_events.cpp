/*
 * Maps a 16-bit diagnostic event number to one English text through a switch over constant
 * numbers. The lookup, private to this source, answers with a pointer to a fixed text, or null
 * when the number is not listed. The exported function turns that null into a generic text that
 * carries the number, so a caller gets a non-empty string for every 16-bit input. Nothing is
 * stored between calls.
 */
#include "values/diag_events.hpp"

#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

namespace {
// Compares the whole 16-bit number, with no mask and no split into class and detail, so a number
// that differs from a listed one in a single bit is unknown. The results are string literals,
// which live as long as the program: the caller must not free them and may keep the pointer. Null
// alone means unknown; diag_event_text tests for exactly that, so an entry must not return null.
const char* known_text(std::uint16_t id) {
    // The order and grouping of the cases have no effect on the result. A number listed twice does
    // not compile, so a new entry cannot hide an old one.
    switch (id) {
        // Restart requests (OB 100 to 102).
        case 0x1381: return "Warm restart requested by hand";
        case 0x1382: return "Warm restart requested automatically";
        case 0x1383: return "Hot restart requested by hand";
        case 0x1384: return "Hot restart requested automatically";
        case 0x1385: return "Cold restart requested by hand";
        case 0x1386: return "Cold restart requested automatically";
        case 0x1387: return "Cold restart requested by the master CPU";
        // The listed numbers have gaps: 0x1388 and 0x1389 have no case here, so they reach the
        // default and come out as a generic text.
        case 0x138A: return "Hot restart requested by the master CPU";
        // OB start failures and time errors.
        case 0x3501: return "Cycle time exceeded";
        case 0x3502: return "An OB or its start request failed";
        case 0x3503: return "A priority class waited too long";
        case 0x3505: return "Time-of-day interrupts skipped after the clock was set";
        case 0x3506: return "Time-of-day interrupts skipped on the way back to RUN";
        case 0x3507: return "OB start requests lost: request buffer overflow";
        case 0x3509: return "Interrupts lost: too many at once";
        case 0x35A1: return "OB missing: the CPU could not start it";
        case 0x35A2: return "OB not loaded";
        case 0x35A3: return "The operating system could not reach a block";
        // Power supply and module faults (0x39.. incoming, 0x38.. outgoing).
        case 0x3921: return "Backup battery failed";
        // The two halves of a pair differ by 0x0100 alone: 0x3921 - 0x0100 is 0x3821. No code
        // derives one from the other, so each half needs its own entry, and a change to one text
        // should be matched in the other.
        case 0x3821: return "Backup battery fault cleared";
        case 0x3922: return "Backup voltage lost";
        case 0x3822: return "Backup voltage back";
        case 0x3923: return "24 V supply lost";
        case 0x3823: return "24 V supply back";
        case 0x3942: return "Module failed or cannot be reached";
        case 0x3842: return "Module reachable again";
        case 0x3951: return "I/O device failed";
        case 0x3851: return "I/O device back";
        case 0x3961: return "Module removed or not responding";
        case 0x3861: return "Module inserted, type as configured";
        // This number and the next have no 0x39.. partner in the table: 0x3963 and 0x3964 get the
        // generic text, while 0x3861 above is paired with 0x3961.
        case 0x3863: return "Module inserted, but its parameters are wrong";
        case 0x3864: return "Module inserted, but of another type than configured";
        // Operating mode transitions.
        case 0x4300: return "Power on with backup";
        case 0x4301: return "Mode change from STOP to STARTUP";
        case 0x4302: return "Mode change from STARTUP to RUN";
        case 0x4303: return "STOP by the mode switch";
        case 0x4304: return "STOP by a programming device or a STOP command";
        case 0x4305: return "HOLD: breakpoint reached";
        case 0x4306: return "HOLD: breakpoint left";
        case 0x4307: return "Memory reset started from a programming device";
        case 0x4308: return "Memory reset started by the mode switch";
        case 0x4309: return "Memory reset started automatically (power on without backup)";
        case 0x430A: return "HOLD left, now in STOP";
        case 0x430D: return "STOP because another CPU stopped";
        case 0x430E: return "Memory reset done";
        case 0x4318: return "Configuration change in RUN started";
        case 0x4357: return "Module watchdog started";
        case 0x4358: return "All modules ready for operation";
        // STOP causes and faults.
        case 0x4520: return "DEFECT: STOP not possible";
        case 0x4521: return "DEFECT: instruction processor failed";
        case 0x4522: return "DEFECT: clock chip failed";
        case 0x4523: return "DEFECT: clock pulse generator failed";
        case 0x4524: return "DEFECT: timer update failed";
        case 0x4525: return "DEFECT: multicomputing synchronisation failed";
        case 0x4527: return "DEFECT: I/O bus watchdog";
        case 0x4528: return "DEFECT: peripheral access failed";
        case 0x4530: return "Memory test error in the internal memory";
        case 0x4533: return "Memory card access error";
        case 0x4540: return "STOP: memory expansion of the internal memory inconsistent";
        case 0x4548: return "STOP: maintenance of the memory card";
        case 0x4555: return "STOP: no restart possible, monitoring time elapsed";
        case 0x4556: return "STOP: memory reset requested by communication";
        case 0x4562: return "STOP: programming error (OB not loaded or not possible)";
        case 0x4563: return "STOP: I/O access error (OB not loaded or not possible)";
        case 0x4567: return "STOP: H event";
        case 0x4568: return "STOP: time error (OB not loaded or not possible)";
        case 0x456A: return "STOP: diagnostic interrupt (OB not loaded or not possible)";
        case 0x456B: return "STOP: module removed or inserted (OB not loaded or not possible)";
        case 0x456C: return "STOP: CPU hardware error (OB not loaded or not possible)";
        case 0x456D: return "STOP: program sequence error (OB not loaded or not possible)";
        case 0x456E: return "STOP: communication error (OB not loaded or not possible)";
        case 0x456F: return "STOP: rack failure (OB not loaded or not possible)";
        case 0x4570: return "STOP: I/O redundancy error (OB not loaded or not possible)";
        case 0x4571: return "STOP: nesting stack error";
        case 0x4572: return "STOP: master control relay stack error";
        case 0x4573: return "STOP: synchronous error nesting too deep";
        case 0x4574: return "STOP: block stack overflow";
        case 0x4575: return "STOP: program nesting too deep";
        case 0x4576: return "STOP: error in the user program";
        case 0x4578: return "STOP: unknown instruction";
        case 0x457A: return "STOP: code length error";
        case 0x457B: return "STOP: DB not loaded in the on-board I/O";
        case 0x457D: return "STOP: I/O image of the distributed I/O inconsistent";
        case 0x457F: return "STOP by STOP instruction or STOP command";
        case 0x4580: return "STOP: backup contents inconsistent, no change to RUN";
        case 0x4590: return "STOP: overload of internal functions";
        case 0xA001: return "Clock set";
        // Null rather than a ready text, because the fallback has to contain the number, and a
        // function that returns pointers to literals has no place to build such a string.
        default: return nullptr;
    }
}
}  // namespace

// Two traces: 0x4303 is listed, so the result is "STOP by the mode switch"; 0x1388 is not, so
// known_text gives null and the second return builds the text from the number itself. An unknown
// number is therefore not an error to the caller and can still be looked up by hand.
std::string diag_event_text(std::uint16_t id) {
    // The pointer is tested, not the text behind it. Returning it copies the literal into a
    // std::string that the caller owns.
    if (const char* t = known_text(id)) return t;
    return "Event " + hex4(id);
}

}  // namespace ostra::s7::wire
