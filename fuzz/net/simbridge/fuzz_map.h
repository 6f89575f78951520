// The mapping shared by the bridge's fuzz targets: every type and encoding once, so that any
// value the simulator sends goes through every conversion into offset bits.
#pragma once

#include <string>

#include "net/simbridge/bridge_map.h"

namespace kivo::simbridge::fuzz {

inline BridgeMap fuzzMap(const char* sim) {
    const std::string text = std::string("sim ") + sim +
                             "\n"
                             "0x0100:1 u8 in 1 0 none /v0\n"
                             "0x0101:1 s8 both -3 1 none /v1\n"
                             "0x0102:2 u16 in 0.001 0 freq-bcd /v2\n"
                             "0x0104:2 u16 both 1 0 squawk-bcd /v3\n"
                             "0x0106:2 s16 in 16383 0 none /v4\n"
                             "0x0108:4 u32 in 11930464.7111 0 none /v5\n"
                             "0x010C:4 s32 in 1 0 bool /v6\n"
                             "0x0110:4 f32 in 1e30 0 none /v7\n"
                             "0x0118:8 f64 in 1 -5 none /v8\n"
                             "0x0120:2 u16 both 1 0 bit3 /v9\n"
                             "0x0120:2 u16 in 1 0 bit15 /v0\n"
                             "0x0122:4 u32 in 1 0 bcd /v1\n"
                             "0x0130:1 u8 cmd - - - /v10\n";
    std::vector<std::string> errors;
    return *parseBridgeMap(text, "fuzz.map", errors);
}

}  // namespace kivo::simbridge::fuzz
