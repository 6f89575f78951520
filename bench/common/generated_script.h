// The generated script of the compile benchmarks, and the Lua file of the same content that the
// luac peer compiles: per variable 19 lines of declaration with attributes, assignments,
// functions, nested IF/ELSE blocks and names; padding comment lines up to the line count.
#pragma once

#include <cstdio>
#include <string>

namespace kivo::bench {

inline std::string generatedScript(int lines) {
    std::string out;
    int written = 0;
    for (int n = 1; written + 19 <= lines; ++n, written += 19) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", n);
        const std::string name = std::string("N") + number;
        out += "Var ";
        out += number;
        out +=
            ", name " + name + ", Link FSUIPC_IN, Offset $0BE0, Length 4     // generated input\n";
        out += "{\n";
        out += "    L0 = &" + name + " + 1\n";
        out += "    IF L0 > 10\n";
        out += "    {\n";
        out += "        IF C0 AND C1\n";
        out += "        {\n";
        out += "            V" + std::string(number) + " = LIMIT 0, 100, L0\n";
        out += "        }\n";
        out += "        ELSE     // small values\n";
        out += "        {\n";
        out += "            &" + name + " = ROUND L0\n";
        out += "        }\n";
        out += "    }\n";
        out += "    ELSE\n";
        out += "    {\n";
        out += "        C1 = &" + name + " <= 5\n";
        out += "    }\n";
        out += "}\n";
    }
    for (; written < lines; ++written)
        out += "// padding\n";
    return out;
}

// The same variables as Lua handlers, line for line: a function per variable with the same
// statements (a value read, a limit, a rounding, the condition registers as globals).
inline std::string generatedLua(int lines) {
    std::string out = "local V, C0, C1 = {}, false, false\n";
    int written = 1;
    for (int n = 1; written + 19 <= lines; ++n, written += 19) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", n);
        const std::string name = std::string("N") + number;
        out += "function " + name + "(value)  -- generated input\n";
        out += "    local L0 = value + 1\n";
        out += "    if L0 > 10\n";
        out += "    then\n";
        out += "        if C0 and C1\n";
        out += "        then\n";
        out += "            V[" + std::to_string(n) + "] = math.min(100, math.max(0, L0))\n";
        out += "        else  -- small values\n";
        out += "            value = math.floor(L0 + 0.5)\n";
        out += "        end\n";
        out += "    else\n";
        out += "        C1 = value <= 5\n";
        out += "    end\n";
        out += "    return value\n";
        out += "end\n";
        out += "--\n--\n--\n--\n";
    }
    for (; written < lines; ++written)
        out += "-- padding\n";
    return out;
}

}  // namespace kivo::bench
