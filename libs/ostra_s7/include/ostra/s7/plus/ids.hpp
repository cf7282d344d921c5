#pragma once
// Object, class and attribute ids of the CPU's object model that this program uses.
#include <cstdint>

namespace ostra::s7::plus::ids {

// Native objects.
inline constexpr std::uint32_t kAsRoot = 1;
inline constexpr std::uint32_t kPlcProgram = 3;           // parent of the blocks
inline constexpr std::uint32_t kCpuCommon = 50;
inline constexpr std::uint32_t kCpuExecUnit = 52;
inline constexpr std::uint32_t kInputArea = 80;           // I, Q and M areas, as access areas
inline constexpr std::uint32_t kOutputArea = 81;
inline constexpr std::uint32_t kMarkerArea = 82;
inline constexpr std::uint32_t kObjectRoot = 201;

// Session set-up.
inline constexpr std::uint32_t kGetNewRidOnServer = 211;
inline constexpr std::uint32_t kClassSubscriptions = 255;
inline constexpr std::uint32_t kServerSessionContainer = 285;
inline constexpr std::uint32_t kClassServerSession = 287;
inline constexpr std::uint32_t kName = 233;
inline constexpr std::uint32_t kClientId = 289;
inline constexpr std::uint32_t kUser = 296;
inline constexpr std::uint32_t kApplication = 297;
inline constexpr std::uint32_t kHost = 298;
inline constexpr std::uint32_t kRole = 299;
inline constexpr std::uint32_t kClientRid = 300;
inline constexpr std::uint32_t kServerSessionVersion = 306;
inline constexpr std::uint32_t kSessionVersionStruct = 314;  // members 315..321
inline constexpr std::uint32_t kPaomString = 319;            // "1;6ES7 ...;V2.2": the CPU's order number and firmware
inline constexpr std::uint32_t kProjectFormat = 320;
inline constexpr std::uint32_t kVersionLast = 321;

// Blocks and type info.
inline constexpr std::uint32_t kBlockNumber = 2521;
inline constexpr std::uint32_t kClassDb = 2574;               // reported, never captured
inline constexpr std::uint32_t kClassTypeInfo = 511;
inline constexpr std::uint32_t kClassTypeInfoContainer = 534;
inline constexpr std::uint32_t kTypeInfoContainer = 537;
inline constexpr std::uint32_t kTypeInfoModified = 529;       // a timestamp
inline constexpr std::uint32_t kTypeInfoRoot = 392;
inline constexpr std::uint32_t kTypeInfoSizes = 611;
inline constexpr std::uint32_t kTComSize = 1502;              // the block's bytes in the standard layout
inline constexpr std::uint32_t kTypeInfoFlag = 1503;

// Read and write.
inline constexpr std::uint32_t kObjectQualifier = 1256;
inline constexpr std::uint32_t kParentRid = 1257;
inline constexpr std::uint32_t kCompositionAid = 1258;
inline constexpr std::uint32_t kKeyQualifier = 1259;
inline constexpr std::uint32_t kSystemLimits = 1037;
inline constexpr std::uint32_t kDbValueActual = 2550;         // a DB's values, the sub-area of every DB read
inline constexpr std::uint32_t kControllerAreaValueActual = 3736;  // the I/Q/M areas' values
inline constexpr std::uint32_t kCpuProtectionLevel = 3451;

// Object id patterns.
inline constexpr std::uint32_t kDbBase = 0x8A0E0000;          // DB n is kDbBase + n
inline constexpr std::uint32_t kDbTypeInfoBase = 0x92000000;  // DB n's type info; + (k << 16) its k-th struct
inline constexpr std::uint32_t kInputTypeInfo = 0x90010000;   // the I, Q and M areas' PLC tags
inline constexpr std::uint32_t kOutputTypeInfo = 0x90020000;
inline constexpr std::uint32_t kMarkerTypeInfo = 0x90030000;
inline constexpr std::uint32_t kSystemTypeBase = 0x02000000;  // + the soft type: DTL is 0x02000043
inline constexpr std::uint32_t kFirstLid = 9;                 // a block's first member, then one per member in order

}  // namespace ostra::s7::plus::ids
